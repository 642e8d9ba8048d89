// The Layer I / II frame procedure: allocations of all subbands, then (Layer II) selection
// information, the CRC check, scale factors, and the samples granule by granule.
#include <algorithm>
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
    SubbandSet(const SubbandSet&) = delete;
    SubbandSet& operator=(const SubbandSet&) = delete;
    ~SubbandSet()
    {
        for (unsigned i = 0; i < m_count; ++i)
            std::destroy_at(m_items[i]);
    }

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
    for (unsigned r = 0; r < reads; ++r) {
        const unsigned step = r * perRead;
        unsigned sb = 0;
        for (; sb < bound; ++sb)
            static_cast<Low*>(set[sb])->read_lines(stream, &lines[0][steps * sb + step], &lines[1][steps * sb + step]);
        for (; sb < subbands; ++sb)
            static_cast<High*>(set[sb])->read_lines(stream, &lines[0][steps * sb + step], &lines[1][steps * sb + step]);
    }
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
    if (crc && !header.checksum_ok()) {
        // Nothing of the frame can be trusted: its length of silence goes through the
        // filters in its place, so that later frames keep their time and the filters'
        // memory runs on as over a frame whose subbands send nothing.
        alignas(32) float silence[2][32 * 36] = {};
        if (twoChannels)
            MP3_SynthesisFilter::synthesize_steps_pair(filter1, filter2, silence[0], silence[1], steps, buffer);
        else
            filter1.synthesize_steps(silence[0], steps, buffer);
        buffer.frame_complete();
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
    if (twoChannels)
        MP3_SynthesisFilter::synthesize_steps_pair(filter1, filter2, lines[0], lines[1], steps, buffer);
    else
        filter1.synthesize_steps(lines[0], steps, buffer);
    buffer.frame_complete();
    return true;
}
