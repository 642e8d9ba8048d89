/*
 * Turns one frame held in memory into interleaved 16-bit samples, through decoding objects that
 * outlive the call. decode() checks the length, reads header and body through a temporary
 * bitstream, then hands the body to the Layer III decoder or to the Layer I/II function. Both
 * paths write into the one PCM buffer in State, whose ready flag decides whether samples are
 * returned. Frames must come in stream order, since one call can change what the next starts from.
 */
#include "mpeg/FrameDecoder.h"

#include <algorithm>
#include <cstring>

#include "mpeg/MP3_Header.h"
#include "mpeg/MP3_Ibitstream.h"
#include "mpeg/MP3_Layer3Decoder.h"
#include "mpeg/MP3_OutputBuffer.h"
#include "mpeg/MP3_Subband.h"
#include "mpeg/MP3_SynthesisFilter.h"
#include "mpeg/SilentFrame.h"
#include "platform/ByteSource.h"

namespace trackmend::mpeg {

// The Layer III decoder is given the addresses of both filters and the buffer, so it is declared
// after them: members are destroyed in reverse order, and it goes first.
struct FrameDecoder::State {
    MP3_SynthesisFilter filter1{0, 32768.0f};
    MP3_SynthesisFilter filter2{1, 32768.0f};
    MP3_PcmFrameBuffer output{2};
    std::unique_ptr<MP3_Layer3Decoder> layer3;
    unsigned layer3Format = 0;   // version, channels and rate the Layer III decoder was made for
};

FrameDecoder::FrameDecoder() : m_state(std::make_unique<State>()) {}
FrameDecoder::~FrameDecoder() = default;

std::vector<std::int16_t> FrameDecoder::decode(const unsigned char* frame, std::size_t length)
{
    m_decoded = false;
    if (length < 4)
        return {};
    const std::uint32_t word = static_cast<std::uint32_t>(frame[0]) << 24 | static_cast<std::uint32_t>(frame[1]) << 16 |
                               static_cast<std::uint32_t>(frame[2]) << 8 | frame[3];
    if (frameLengthOf(word) != length || length - 4 > MP3_Ibitstream::kFrameBufferBytes)
        return {};
    // Each frame is read through a bitstream of its own so that no search ever looks past it;
    // the decoding objects are the ones carried across frames.
    MP3_Ibitstream stream(std::make_unique<MemorySource>(frame, length));
    MP3_Header header;
    MP3_Crc16* crc = nullptr;
    if (!header.read_header(stream, crc))
        return {};
    State& s = *m_state;
    s.output.clear_frame_ready();
    const unsigned channels = header.channels();
    if (header.layer() == 3) {
        // Version, channels and rate index occupy separate bits: MPEG-1 stereo at index 0 gives
        // 0x120. A new value replaces the decoder, while the filters stay.
        unsigned format = static_cast<unsigned>(header.version()) << 8 | channels << 4 |
                          static_cast<unsigned>(header.sample_frequency());
        if (!s.layer3 || s.layer3Format != format) {
            MP3_Layer3Decoder::Format f;
            f.mpeg1 = header.version() == 1;
            f.channels = channels;
            f.sample_frequency = static_cast<unsigned>(header.sample_frequency());
            s.layer3 = std::make_unique<MP3_Layer3Decoder>(f, &s.filter1, &s.filter2, &s.output);
            s.layer3Format = format;
        }
        const unsigned sideBytes = MP3_SideInfo::byte_count(header.version() == 1, channels);
        const unsigned offset = stream.bits_taken() / 8;
        // The subtraction is signed so that a body too short for its side information gives a
        // negative count, which prevents the decoding below, instead of wrapping to a huge one.
        int available = static_cast<int>(stream.frame_bytes()) - static_cast<int>(offset + sideBytes);
        int mainBytes = std::clamp(header.main_data_slots(), 0, std::max(available, 0));
        const std::uint8_t* body = stream.frame_data() + offset;
        m_decoded = available >= 0 && s.layer3->decode_frame_body(static_cast<unsigned>(header.mode()),
                                                                  static_cast<unsigned>(header.mode_extension()),
                                                                  body, body + sideBytes, mainBytes);
        // Before the first frame decoded, main data not there yet are the stream's start.
        const bool nothingYet = !m_decoded && available >= 0 && s.layer3->awaiting_first_data();
        // Without frame_complete() the ready flag stays clear and the call returns no samples.
        if (!nothingYet) {
            if (!m_decoded)
                s.layer3->decode_silence();
            s.output.frame_complete();
        }
    } else {
        // A later Layer III frame then builds a new decoder, even if its format equals
        // layer3Format.
        s.layer3.reset();
        m_decoded = decode_layer12_frame(header, stream, crc, s.filter1, s.filter2, s.output);
    }
    if (!s.output.frame_ready())
        return {};
    // The buffer interleaves two channels; a single-channel frame fills channel 0 only.
    const unsigned frames = s.output.bytes_ready() / 4;
    std::vector<std::int16_t> pcm;
    pcm.reserve(frames * channels);
    const unsigned char* data = s.output.data();
    for (unsigned i = 0; i < frames; ++i)
        for (unsigned c = 0; c < channels; ++c) {
            std::int16_t v;
            // For i = 1 and c = 1 this reads bytes 6 and 7. In mono c stays 0, which steps over
            // the second channel's slots.
            std::memcpy(&v, data + (i * 2 + c) * 2, 2);
            pcm.push_back(v);
        }
    s.output.clear_frame_ready();
    return pcm;
}

}  // namespace trackmend::mpeg
