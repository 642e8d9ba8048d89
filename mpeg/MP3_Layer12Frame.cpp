// The Layer I / II frame procedure: allocations of all subbands, then (Layer II) selection
// information, the CRC check, scale factors, and the samples granule by granule.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "mpeg/MP3_Header.h"
#include "mpeg/MP3_Ibitstream.h"
#include "mpeg/MP3_OutputBuffer.h"
#include "mpeg/MP3_Subband.h"
#include "mpeg/MP3_SynthesisFilter.h"

namespace {

// The subband objects of one frame, built in place: no allocation per frame.
class SubbandSet {
public:
    SubbandSet() = default;
    // m_items points into the object's own storage, so a copy would refer to the original's
    // subbands and destroy them a second time.
    SubbandSet(const SubbandSet&) = delete;
    SubbandSet& operator=(const SubbandSet&) = delete;
    ~SubbandSet()
    {
        for (unsigned i = 0; i < m_count; ++i)
            std::destroy_at(m_items[i]);
    }

    // Has no test for a full set: the caller adds at most 32. It adds them in ascending order, so
    // that the index in the set is also the subband's number. The derived type is returned for
    // callers that need more than the base class offers.
    template <typename T>
    T* add(int subband)
    {
        static_assert(sizeof(T) <= kSlot && alignof(T) <= alignof(std::max_align_t));
        T* item = std::construct_at(reinterpret_cast<T*>(m_storage[m_count]), subband);
        m_items[m_count++] = item;
        return item;
    }
    unsigned size() const { return m_count; }
    MP3_Subband* operator[](unsigned i) const { return m_items[i]; }

private:
    static constexpr std::size_t kSlot = std::max({sizeof(MP3_Layer1Subband), sizeof(MP3_Layer1IntensitySubband),
                                                   sizeof(MP3_Layer1StereoSubband), sizeof(MP3_Layer2Subband),
                                                   sizeof(MP3_Layer2IntensitySubband), sizeof(MP3_Layer2StereoSubband)});
    // The slot size is rounded up to a multiple of the strictest alignment, so each row starts
    // aligned: with an alignment of 16, 40 bytes become 48.
    alignas(std::max_align_t) unsigned char m_storage[32][(kSlot + alignof(std::max_align_t) - 1) /
                                                        alignof(std::max_align_t) * alignof(std::max_align_t)];
    MP3_Subband* m_items[32] = {};
    unsigned m_count = 0;
};

// The samples of a frame in reading order, `reads` rounds of every subband, each round giving
// `perRead` steps: subbands below `bound` are of class Low, the rest of class High (the
// frame procedure made them so), called without a virtual dispatch.
template <typename Low, typename High>
void readFrameLines(const SubbandSet& set, unsigned bound, unsigned subbands, unsigned reads, unsigned perRead,
                    MP3_Ibitstream& stream, float (&lines)[2][32 * 36])
{
    const unsigned steps = reads * perRead;
    // Rounds are the outer loop because the stream holds one round of all subbands before the
    // next. In Layer II (12 reads of 3) subband 5 in round 2 writes from index 36 * 5 + 6 = 186.
    for (unsigned r = 0; r < reads; ++r) {
        const unsigned step = r * perRead;
        unsigned sb = 0;
        for (; sb < bound; ++sb)
            static_cast<Low*>(set[sb])->read_lines(stream, &lines[0][steps * sb + step], &lines[1][steps * sb + step]);
        for (; sb < subbands; ++sb)
            static_cast<High*>(set[sb])->read_lines(stream, &lines[0][steps * sb + step], &lines[1][steps * sb + step]);
    }
}

// One transmitted channel of a Layer II subband: where its code words sit in each granule,
// how they are requantised, and the lines its 36 values go to (an intensity subband's one
// channel goes to both, each with its own scale factors).
struct Layer2Read {
    unsigned offset;        // bits from the granule's start
    unsigned bits;          // of a code word
    const float* group;     // the three values of each grouped code; null when ungrouped
    float factor, c, d;
    const float* scale1;
    const float* scale2;    // null unless intensity
    float* line1;
    float* line2;
};

template <bool Grouped, bool Intensity>
void readChannelLines(const Layer2Read& r, const unsigned char* data, unsigned position, unsigned granuleBits)
{
    const unsigned bits = r.bits;
    // The 36 requantised values, before their scale factors; then, in blocks of four
    // granules that share a scale factor, the scaled lines (loops the compiler runs on
    // vectors).
    alignas(32) float values[36];
    if constexpr (Grouped) {
        for (unsigned g = 0; g < 12; ++g, position += granuleBits) {
            // Eight bytes from the code word's first byte hold it whatever the bit offset.
            std::uint64_t window;
            std::memcpy(&window, data + (position >> 3), sizeof window);
            window = __builtin_bswap64(window) << (position & 7);
            const float* triple = r.group + 3 * static_cast<unsigned>(window >> (64 - bits));
            values[3 * g] = triple[0];
            values[3 * g + 1] = triple[1];
            values[3 * g + 2] = triple[2];
        }
    } else {
        alignas(32) int codes[36];
        for (unsigned g = 0; g < 12; ++g, position += granuleBits) {
            // The three code words, 48 bits at most, lie within the eight bytes from the first one's.
            std::uint64_t window;
            std::memcpy(&window, data + (position >> 3), sizeof window);
            window = __builtin_bswap64(window) << (position & 7);
            codes[3 * g] = static_cast<int>(window >> (64 - bits));
            codes[3 * g + 1] = static_cast<int>((window << bits) >> (64 - bits));
            codes[3 * g + 2] = static_cast<int>((window << (2 * bits)) >> (64 - bits));
        }
        // The fraction with its most significant bit inverted, then C * (fraction + D).
        const float factor = r.factor, c = r.c, d = r.d;
        for (unsigned i = 0; i < 36; ++i) {
            float fraction = static_cast<float>(codes[i]) * factor - 1.0f;
            values[i] = (fraction + d) * c;
        }
    }
    // Granules 0-3 take the first scale factor, 4-7 the second, 8-11 the third.
    for (unsigned block = 0; block < 3; ++block) {
        const float scale1 = r.scale1[block];
        for (unsigned i = 12 * block; i < 12 * block + 12; ++i)
            r.line1[i] = values[i] * scale1;
        if constexpr (Intensity) {
            const float scale2 = r.scale2[block];
            for (unsigned i = 12 * block; i < 12 * block + 12; ++i)
                r.line2[i] = values[i] * scale2;
        }
    }
}

// A Layer II frame's samples straight from the frame buffer into the lines, the same values
// as readFrameLines: the code words of each granule lie at the same offsets in all twelve,
// so each channel's 36 values are read in one go. Lines of channels that send nothing are
// zeroed. False, with nothing read, when the samples would reach past the frame buffer
// (a damaged frame whose allocations ask for more bits than a frame holds): those go the
// checked way.
bool readLayer2Lines(MP3_Layer2Subband* const* subbands, unsigned count, unsigned bound, bool twoChannels,
                     MP3_Ibitstream& stream, float (&lines)[2][32 * 36])
{
    Layer2Read reads[64];
    unsigned n = 0;
    unsigned granuleBits = 0;
    const auto add = [&](const MP3_Layer2Channel& ch, const float* scale2, float* line1, float* line2) {
        const MP3_Layer2Class& q = *ch.quantiser;
        reads[n++] = {granuleBits, static_cast<unsigned>(ch.code_length), ch.group_table, ch.factor, ch.c,
                      ch.d, ch.scale_factor, scale2, line1, line2};
        granuleBits += static_cast<unsigned>(q.grouped ? ch.code_length : 3 * ch.code_length);
    };
    for (unsigned sb = 0; sb < count; ++sb) {
        float* line1 = &lines[0][36 * sb];
        float* line2 = &lines[1][36 * sb];
        const MP3_Layer2Channel& first = subbands[sb]->first_channel();
        if (!twoChannels || sb < bound) {
            if (first.allocation != 0)
                add(first, nullptr, line1, nullptr);
            if (twoChannels) {
                const MP3_Layer2Channel& second = static_cast<MP3_Layer2StereoSubband*>(subbands[sb])->second_channel();
                if (second.allocation != 0)
                    add(second, nullptr, line2, nullptr);
            }
        } else if (first.allocation != 0) {
            add(first, static_cast<MP3_Layer2IntensitySubband*>(subbands[sb])->second_scale_factors(), line1, line2);
        }
    }
    const unsigned start = stream.bits_taken();
    if (start + 12 * granuleBits > MP3_Ibitstream::kFrameBufferBytes * 8)
        return false;

    // Zeros where nothing is sent: the subbands above the frame's limit and untransmitted channels.
    const unsigned channels = twoChannels ? 2 : 1;
    for (unsigned ch = 0; ch < channels; ++ch) {
        std::memset(&lines[ch][36 * count], 0, sizeof(float) * 36 * (32 - count));
        for (unsigned sb = 0; sb < count; ++sb) {
            const MP3_Layer2Subband& s = *subbands[sb];
            bool sent = s.first_channel().allocation != 0;
            if (ch == 1 && sb < bound)
                sent = static_cast<const MP3_Layer2StereoSubband&>(s).second_channel().allocation != 0;
            if (!sent)
                std::memset(&lines[ch][36 * sb], 0, sizeof(float) * 36);
        }
    }

    const unsigned char* data = stream.frame_data();
    for (unsigned i = 0; i < n; ++i) {
        const Layer2Read& r = reads[i];
        const unsigned position = start + r.offset;
        if (r.group)
            r.scale2 ? readChannelLines<true, true>(r, data, position, granuleBits)
                     : readChannelLines<true, false>(r, data, position, granuleBits);
        else
            r.scale2 ? readChannelLines<false, true>(r, data, position, granuleBits)
                     : readChannelLines<false, false>(r, data, position, granuleBits);
    }
    stream.skip_bits(12 * granuleBits);
    return true;
}

}  // namespace

bool decode_layer12_frame(MP3_Header& header, MP3_Ibitstream& stream, MP3_Crc16* crc,
                          MP3_SynthesisFilter& filter1, MP3_SynthesisFilter& filter2, MP3_OutputBuffer& buffer,
                          bool fastest)
{
    const int layer = header.layer();
    if (layer != 1 && layer != 2)
        return false;
    const unsigned subbands = std::min(header.number_of_subbands(), 32u);
    const int mode = header.mode();
    const unsigned bound = mode == MP3_Header::joint_stereo ? header.intensity_stereo_bound() : subbands;

    if (subbands == 0)
        return false;

    SubbandSet set;
    MP3_Layer2Subband* layer2[32] = {};
    for (unsigned sb = 0; sb < subbands; ++sb) {
        const int n = static_cast<int>(sb);
        if (layer == 1) {
            if (mode == MP3_Header::single_channel)
                set.add<MP3_Layer1Subband>(n);
            else if (sb < bound)
                set.add<MP3_Layer1StereoSubband>(n);
            else
                set.add<MP3_Layer1IntensitySubband>(n);
        } else {
            if (mode == MP3_Header::single_channel)
                layer2[sb] = set.add<MP3_Layer2Subband>(n);
            else if (sb < bound)
                layer2[sb] = set.add<MP3_Layer2StereoSubband>(n);
            else
                layer2[sb] = set.add<MP3_Layer2IntensitySubband>(n);
        }
    }

    for (unsigned sb = 0; sb < subbands; ++sb)
        set[sb]->read_bit_allocation(stream, header, crc);
    if (layer == 2)
        for (unsigned sb = 0; sb < subbands; ++sb)
            layer2[sb]->read_scfsi(stream, crc);

    const bool twoChannels = mode != MP3_Header::single_channel;
    const unsigned steps = layer == 1 ? 12 : 36;
    // A frame's subband samples, lines[channel][steps * subband + step], each channel's
    // steps synthesised in one go.
    const auto synthesizeFrame = [&](float (&lines)[2][32 * 36]) {
        if (twoChannels)
            MP3_SynthesisFilter::synthesize_steps_pair(filter1, filter2, lines[0], lines[1], steps, buffer);
        else
            filter1.synthesize_steps(lines[0], steps, buffer);
        buffer.frame_complete();
    };
    if (crc && !header.checksum_ok()) {
        // Nothing of the frame can be trusted: its length of silence goes through the
        // filters in its place, so that later frames keep their time and the filters'
        // memory runs on as over a frame whose subbands send nothing.
        alignas(32) float silence[2][32 * 36] = {};
        synthesizeFrame(silence);
        return false;
    }

    for (unsigned sb = 0; sb < subbands; ++sb)
        set[sb]->read_scale_factors(stream, header);

    if (!fastest) {
        bool readDone = false;
        while (!readDone) {
            for (unsigned sb = 0; sb < subbands; ++sb)
                readDone = set[sb]->read_samples(stream);
            bool emitDone = false;
            while (!emitDone) {
                for (unsigned sb = 0; sb < subbands; ++sb)
                    emitDone = set[sb]->emit_sample(filter1, filter2);
                filter1.synthesize(buffer);
                if (twoChannels)
                    filter2.synthesize(buffer);
            }
        }
        buffer.frame_complete();
        return true;
    }

    // The whole frame's subband samples first, lines[channel][steps * subband + step], then
    // each channel's steps synthesised in one go. Subbands that send nothing stay zero, as
    // the filter's samples do between steps.
    alignas(32) float lines[2][32 * 36];
    if (layer == 2 && readLayer2Lines(layer2, subbands, std::min(bound, subbands), twoChannels, stream, lines)) {
        synthesizeFrame(lines);
        return true;
    }
    std::memset(lines[0], 0, sizeof(float) * 32 * steps);
    if (twoChannels)
        std::memset(lines[1], 0, sizeof(float) * 32 * steps);
    if (layer == 1) {
        if (mode == MP3_Header::single_channel)
            readFrameLines<MP3_Layer1Subband, MP3_Layer1Subband>(set, subbands, subbands, 12, 1, stream, lines);
        else
            readFrameLines<MP3_Layer1StereoSubband, MP3_Layer1IntensitySubband>(set, std::min(bound, subbands), subbands, 12, 1, stream,
                                                                                 lines);
    } else {
        if (mode == MP3_Header::single_channel)
            readFrameLines<MP3_Layer2Subband, MP3_Layer2Subband>(set, subbands, subbands, 12, 3, stream, lines);
        else
            readFrameLines<MP3_Layer2StereoSubband, MP3_Layer2IntensitySubband>(set, std::min(bound, subbands), subbands, 12, 3, stream,
                                                                                 lines);
    }
    synthesizeFrame(lines);
    return true;
}
