/*
 * Decodes one Layer III frame at a time into the output buffer. decode_frame finds the side
 * information and main data in the frame buffer; decode_frame_body puts the main data into the bit
 * reservoir and moves the reading to where this frame's data begin; decode_granule carries each
 * granule through scale factors, spectrum, stereo, hybrid stage and synthesis. Reservoir positions
 * and overlap live on between frames, so frames must come in stream order, with reset_after_seek
 * called after a jump.
 */
#include "mpeg/MP3_Layer3Decoder.h"

#include "mpeg/MP3_Header.h"
#include "mpeg/MP3_HuffmanDecoder.h"
#include "mpeg/MP3_Ibitstream.h"
#include "mpeg/MP3_Layer3Steps.h"
#include "mpeg/MP3_Layer3Tables.h"
#include "mpeg/MP3_OutputBuffer.h"
#include "mpeg/MP3_SynthesisFilter.h"

#include <algorithm>
#include <cstring>

namespace layer3 = trackmend::mpeg::layer3;

namespace {

MP3_Layer3Decoder::Format format_of(const MP3_Header& header)
{
    MP3_Layer3Decoder::Format format;
    format.mpeg1 = header.version() == 1;
    format.channels = header.mode() == MP3_Header::single_channel ? 1 : 2;
    format.sample_frequency = static_cast<unsigned>(header.sample_frequency());
    return format;
}

}  // namespace

MP3_Layer3Decoder::MP3_Layer3Decoder(MP3_Ibitstream* bitstream, MP3_Header* header, MP3_SynthesisFilter* filter0,
                                     MP3_SynthesisFilter* filter1, MP3_OutputBuffer* output)
    : MP3_Layer3Decoder(format_of(*header), filter0, filter1, output)
{
    m_bitstream = bitstream;
    m_header = header;
}

// Granule count and band row are settled here: MPEG-1 with frequency index 0 gets row 3. Built
// this way, without bitstream and header, decode_frame returns false at once.
MP3_Layer3Decoder::MP3_Layer3Decoder(const Format& format, MP3_SynthesisFilter* filter0,
                                     MP3_SynthesisFilter* filter1, MP3_OutputBuffer* output)
    : m_format(format),
      m_granules(format.mpeg1 ? 2 : 1),
      // Band table rows: 0..2 the LSF frequencies, 3..5 MPEG-1; index 3 is reserved.
      m_sfreqIndex(std::min(format.sample_frequency, 2u) + (format.mpeg1 ? 3 : 0)),
      m_filter{filter0, filter1},
      m_output(output),
      m_reservoir(std::make_unique<MP3_BitReservoir>()),
      m_sideInfo(std::make_unique<MP3_SideInfo>())
{
    std::memset(m_overlap, 0, sizeof m_overlap);
    std::memset(m_spectrumValues, 0, sizeof m_spectrumValues);
}

MP3_Layer3Decoder::~MP3_Layer3Decoder() = default;

void MP3_Layer3Decoder::reset_after_seek()
{
    // Both positions count bytes of the reservoir, so they return to 0 together with the new,
    // empty one; otherwise the next main_data_begin would be measured from the wrong place.
    m_frameStart = 0;
    m_dataEnd = 0;
    m_anyDecoded = false;
    std::memset(m_overlap, 0, sizeof m_overlap);
    m_reservoir = std::make_unique<MP3_BitReservoir>();
}

bool MP3_Layer3Decoder::decode_frame()
{
    if (!m_bitstream || !m_header)
        return false;
    const unsigned sideBytes = MP3_SideInfo::byte_count(m_format.mpeg1, m_format.channels);
    const unsigned offset = m_bitstream->bits_taken() / 8;
    const int frameBytes = static_cast<int>(m_bitstream->frame_bytes());
    // Main data never reach past what the frame buffer holds after the side information,
    // whatever the header claims.
    int available = frameBytes - static_cast<int>(offset) - static_cast<int>(sideBytes);
    int mainBytes = std::clamp(m_header->main_data_slots(), 0, std::max(available, 0));
    const std::uint8_t* body = m_bitstream->frame_data() + offset;
    const bool decoded =
        available >= 0 && decode_frame_body(static_cast<unsigned>(m_header->mode()),
                                            static_cast<unsigned>(m_header->mode_extension()), body, body + sideBytes,
                                            mainBytes);
    // m_awaitingFirstData describes the last body given to decode_frame_body. With `available`
    // negative that was an earlier frame's, so the flag must not count here.
    if (!decoded && available >= 0 && m_awaitingFirstData)
        return false;
    if (!decoded)
        decode_silence();
    m_output->frame_complete();
    return decoded;
}

void MP3_Layer3Decoder::decode_silence()
{
    // Zero side information: long blocks, no scale factors, no Huffman data; the granules
    // read nothing from the reservoir.
    *m_sideInfo = MP3_SideInfo{};
    for (unsigned g = 0; g < m_granules; ++g)
        decode_granule(g, 0, 0);
}

bool MP3_Layer3Decoder::decode_frame_body(unsigned mode, unsigned mode_extension, const std::uint8_t* side_info,
                                          const std::uint8_t* main_data, int main_bytes)
{
    m_awaitingFirstData = false;
    const bool sideInfoValid = m_sideInfo->read(side_info, m_format.mpeg1, m_format.channels);
    const int n = std::max(main_bytes, 0);
    m_reservoir->put_bytes(main_data, static_cast<unsigned>(n));
    if (!sideInfoValid) {
        // The bytes are already in the reservoir, so the next frame's start moves past them
        // although this frame fails.
        m_frameStart += n;
        return false;
    }

    // Main data begin on a byte boundary, so the rest of a begun byte is read away: after 8013
    // bits, 3 more are read and mainDataEnd becomes 1002.
    std::int32_t bitsRead = m_reservoir->bits_read();
    std::int32_t mainDataEnd = bitsRead / 8;
    if (bitsRead % 8 != 0) {
        m_reservoir->read_bits(8 - static_cast<unsigned>(bitsRead % 8));
        ++mainDataEnd;
    }
    // With m_frameStart 1000 and main_data_begin 200 the data start at byte 800. A reading that
    // stands at 790 skips 10 bytes; one at 810 goes back 10, provided m_dataEnd is not above 800.
    const std::int32_t dataStart = m_frameStart - static_cast<std::int32_t>(m_sideInfo->main_data_begin);
    std::int32_t discard = dataStart - mainDataEnd;
    m_frameStart += n;
    // main_data_begin points back from the frame's own slots. Data beginning before the point
    // the reading has reached are missing only where an earlier frame really read bits there:
    // a frame without data (a silent frame's empty granules) reads none, and the frames after
    // it may still reach back past it.
    if (discard < 0 && dataStart < m_dataEnd) {
        // A first frame with main_data_begin 100 has dataStart -100, below m_dataEnd 0, and sets
        // the flag. Once a frame has decoded, the same condition gives silence instead.
        m_awaitingFirstData = !m_anyDecoded;
        return false;
    }
    // Keeps the running positions from growing with the stream. `discard` is a difference of two
    // positions, so it stays valid across the shift.
    if (mainDataEnd > static_cast<std::int32_t>(MP3_BitReservoir::kSize)) {
        m_frameStart -= static_cast<std::int32_t>(MP3_BitReservoir::kSize);
        m_dataEnd -= static_cast<std::int32_t>(MP3_BitReservoir::kSize);
        m_reservoir->rewind_bytes(MP3_BitReservoir::kSize);
    }
    if (discard >= 0)
        m_reservoir->skip_bits(8 * static_cast<unsigned>(discard));
    else
        m_reservoir->rewind_bits(8 * static_cast<unsigned>(-discard));

    const std::int32_t before = m_reservoir->bits_read();
    for (unsigned g = 0; g < m_granules; ++g)
        decode_granule(g, mode, mode_extension);
    const std::int32_t after = m_reservoir->bits_read();
    // Rounded up, since a partly read byte counts as used: an end at bit 8013 gives 1002.
    if (after > before)
        m_dataEnd = (after + 7) / 8;
    m_anyDecoded = true;
    return true;
}

void MP3_Layer3Decoder::decode_granule(unsigned g, unsigned mode, unsigned mode_extension)
{
    const layer3::BandBounds& bands = layer3::kBandBounds[m_sfreqIndex];
    const unsigned channels = m_format.channels;
    for (unsigned c = 0; c < channels; ++c) {
        MP3_GranuleInfo& gi = m_sideInfo->ch[c].gr[g];
        // part2_3_length includes the scale factors, so the start is noted before they are read;
        // decode_spectrum needs it to find the granule's end.
        const std::int32_t part2Start = m_reservoir->bits_read();
        if (m_format.mpeg1) {
            read_scalefactors_mpeg1(*m_reservoir, gi, m_sideInfo->ch[c].scfsi, g, m_scaleFactors[c]);
        } else {
            bool intensityRight = c == 1 && (mode_extension == 1 || mode_extension == 3);
            read_scalefactors_lsf(*m_reservoir, gi, intensityRight, m_scaleFactors[c]);
        }
        m_nonzeroCount[c] = decode_spectrum(*m_reservoir, gi, part2Start, bands.long_bounds, m_spectrumValues);
        layer3::requantize(m_spectrumValues, m_nonzeroCount[c], gi, m_scaleFactors[c], bands, m_format.mpeg1,
                           m_requantized[c]);
    }

    layer3::StereoFrame frame;
    frame.channels = channels;
    frame.mpeg1 = m_format.mpeg1;
    frame.mode = mode;
    frame.mode_extension = mode_extension;
    const MP3_GranuleInfo& gi0 = m_sideInfo->ch[0].gr[g];
    // In mono `channels - 1` is 0, so the right channel's arguments are channel 0's own.
    const MP3_GranuleInfo& gi1 = m_sideInfo->ch[channels - 1].gr[g];
    layer3::process_stereo(frame, gi0, gi1, m_scaleFactors[channels - 1], bands, m_requantized, m_stereoOut);

    // Stereo processing mixes the channels line by line: no line above the larger count is
    // non-zero in either.
    const unsigned lines = static_cast<unsigned>(std::max(m_nonzeroCount[0], channels == 2 ? m_nonzeroCount[1] : 0));
    float* hybrid[2] = {};
    for (unsigned c = 0; c < channels; ++c) {
        const MP3_GranuleInfo& gi = m_sideInfo->ch[c].gr[g];
        // Long blocks need no reordering: they go through the hybrid stage where they are.
        hybrid[c] = m_stereoOut[c];
        if (gi.short_blocks()) {
            layer3::reorder_short(m_stereoOut[c], gi, bands, m_hybridOut[c]);
            hybrid[c] = m_hybridOut[c];
        }
        // Works in place and carries m_overlap[c] from granule to granule, so it runs even for a
        // channel without any non-zero line.
        layer3::hybrid_stage(hybrid[c], m_overlap[c], gi, layer3::silent_subbands_from(lines, gi, bands));
    }
    if (channels == 2)
        MP3_SynthesisFilter::synthesize_steps_pair(*m_filter[0], *m_filter[1], hybrid[0], hybrid[1], 18, *m_output);
    else
        m_filter[0]->synthesize_steps18(hybrid[0], *m_output);
}
