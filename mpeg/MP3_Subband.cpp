#include "mpeg/MP3_Subband.h"

#include <cmath>

#include "mpeg/MP3_Crc16.h"
#include "mpeg/MP3_Header.h"
#include "mpeg/MP3_Ibitstream.h"
#include "mpeg/MP3_OutputBuffer.h"
#include "mpeg/MP3_SynthesisFilter.h"

namespace {

// Scale factors 2^(1 - i/3): index 0 gives 2, index 3 gives 1, index 6 gives 0.5. Index 63 lies
// outside the formula and holds 0, so each value of the six-bit field has an entry.
struct ScaleFactorTable {
    float value[64];
    ScaleFactorTable()
    {
        for (int i = 0; i < 63; ++i)
            value[i] = static_cast<float>(2.0 * std::pow(2.0, -i / 3.0));
        value[63] = 0.0f;
    }
};
// The decoder's tables are made on first use, not at start-up: most runs decode nothing.
const ScaleFactorTable& scaleFactorTable()
{
    static const ScaleFactorTable table;
    return table;
}

// Layer I dequantisation by allocation a (n = a + 1 bits): factor 2 / (2^n - 1) and offset
// (2 - 2^n) / (2^n - 1), so that code * factor + offset is the standard's requantisation.
// Allocation 0 and the forbidden 15 carry nothing.
struct Layer1Table {
    float factor[16];
    float offset[16];
    Layer1Table()
    {
        factor[0] = offset[0] = factor[15] = offset[15] = 0.0f;
        // For a = 1, `levels` is 3: factor 2/3 and offset -2/3 turn the codes 0, 1, 2 into -2/3,
        // 0, 2/3.
        for (int a = 1; a < 15; ++a) {
            double levels = std::ldexp(1.0, a + 1) - 1.0;
            factor[a] = static_cast<float>(2.0 / levels);
            offset[a] = static_cast<float>((1.0 - levels) / levels);
        }
    }
};
const Layer1Table& layer1Table()
{
    static const Layer1Table table;
    return table;
}

// Degrouping of 3, 5 and 9 level quantisers: for each code word the three finished sample
// values (2k - (n - 1)) / n. Code words beyond n^3, which no encoder writes, give zeros, so
// every code of the word's width stays inside the table.
struct GroupTables {
    // Sized by code width: 5 bits for 27 valid codes, 7 for 125, 10 for 729. The initialisers
    // supply the zeros that fill leaves in place.
    float three[32 * 3] = {};
    float five[128 * 3] = {};
    float nine[1024 * 3] = {};
    GroupTables()
    {
        fill(three, 3);
        fill(five, 5);
        fill(nine, 9);
    }
    static void fill(float* table, int n)
    {
        for (int v = 0; v < n * n * n; ++v) {
            // The first sample is the lowest base-n digit of v. For n = 3 and v = 5 the digits are
            // 2, 1, 0 and the samples 2/3, 0, -2/3. The last digit needs no remainder, as v stays
            // below n^3.
            int k[3] = {v % n, (v / n) % n, v / (n * n)};
            for (int s = 0; s < 3; ++s)
                table[3 * v + s] = static_cast<float>(2 * k[s] - (n - 1)) / static_cast<float>(n);
        }
    }
};
const GroupTables& groupTables()
{
    static const GroupTables tables;
    return tables;
}

float scaleFactor(MP3_Ibitstream& stream)
{
    return scaleFactorTable().value[stream.get_bits(6)];
}

}  // namespace

float layer12_scale_factor(unsigned index)
{
    // The mask wraps an index above 63 back into the table: 64 reads entry 0.
    return scaleFactorTable().value[index & 63];
}

// ---- Layer I ----

void MP3_Layer1Subband::read_bit_allocation(MP3_Ibitstream& stream, const MP3_Header&, MP3_Crc16* crc)
{
    m_allocation = static_cast<int>(stream.get_bits(4));
    // The checksum covers the code as transmitted, so it is added before the forbidden 15 becomes
    // 0.
    if (crc)
        crc->add_bits(static_cast<unsigned>(m_allocation), 4);
    if (m_allocation == 15)
        m_allocation = 0;
    // With allocation 0 the length, factor and offset keep older values; later methods test
    // m_allocation before using them.
    if (m_allocation != 0) {
        m_sampleLength = m_allocation + 1;
        const Layer1Table& table = layer1Table();
        m_factor = table.factor[m_allocation];
        m_offset = table.offset[m_allocation];
    }
}

void MP3_Layer1Subband::read_scale_factors(MP3_Ibitstream& stream, const MP3_Header&)
{
    if (m_allocation != 0)
        m_scaleFactor = scaleFactor(stream);
}

bool MP3_Layer1Subband::nextSampleNumber()
{
    if (++m_sampleNumber == 12) {
        m_sampleNumber = 0;
        return true;
    }
    return false;
}

// Stores only the raw code; emit_sample dequantises it. A subband without allocation is still
// counted, so that it reaches the end of the frame with the others.
bool MP3_Layer1Subband::read_samples(MP3_Ibitstream& stream)
{
    if (m_allocation != 0)
        m_sample = static_cast<float>(stream.get_bits(static_cast<unsigned>(m_sampleLength)));
    return nextSampleNumber();
}

// Reads, dequantises and scales one sample in one call. Without an allocation line1 is not
// written, so it must already hold zero for silence. The end of the frame is not reported: the
// caller has to count.
void MP3_Layer1Subband::read_lines(MP3_Ibitstream& stream, float* line1, float*)
{
    if (m_allocation != 0) {
        m_sample = static_cast<float>(stream.get_bits(static_cast<unsigned>(m_sampleLength)));
        line1[0] = value() * m_scaleFactor;
    }
    nextSampleNumber();
}

bool MP3_Layer1Subband::emit_sample(MP3_SynthesisFilter& filter1, MP3_SynthesisFilter&)
{
    if (m_allocation != 0)
        filter1.put_subband_sample((m_sample * m_factor + m_offset) * m_scaleFactor, static_cast<unsigned>(m_subband));
    return true;
}

// The channels share allocation and sample codes and differ only in these two factors, channel 1's
// first in the stream.
void MP3_Layer1IntensitySubband::read_scale_factors(MP3_Ibitstream& stream, const MP3_Header&)
{
    if (m_allocation != 0) {
        m_scaleFactor = scaleFactor(stream);
        m_channel2ScaleFactor = scaleFactor(stream);
    }
}

void MP3_Layer1IntensitySubband::read_lines(MP3_Ibitstream& stream, float* line1, float* line2)
{
    if (m_allocation != 0) {
        m_sample = static_cast<float>(stream.get_bits(static_cast<unsigned>(m_sampleLength)));
        const float v = value();
        line1[0] = v * m_scaleFactor;
        line2[0] = v * m_channel2ScaleFactor;
    }
    nextSampleNumber();
}

bool MP3_Layer1IntensitySubband::emit_sample(MP3_SynthesisFilter& filter1, MP3_SynthesisFilter& filter2)
{
    if (m_allocation != 0) {
        float value = m_sample * m_factor + m_offset;
        filter1.put_subband_sample(value * m_scaleFactor, static_cast<unsigned>(m_subband));
        filter2.put_subband_sample(value * m_channel2ScaleFactor, static_cast<unsigned>(m_subband));
    }
    return true;
}

void MP3_Layer1StereoSubband::read_bit_allocation(MP3_Ibitstream& stream, const MP3_Header&, MP3_Crc16* crc)
{
    m_allocation = static_cast<int>(stream.get_bits(4));
    m_allocation2 = static_cast<int>(stream.get_bits(4));
    // Channel 1 goes first in the stream and in the checksum, again before 15 is turned into 0.
    if (crc) {
        crc->add_bits(static_cast<unsigned>(m_allocation), 4);
        crc->add_bits(static_cast<unsigned>(m_allocation2), 4);
    }
    if (m_allocation == 15)
        m_allocation = 0;
    if (m_allocation2 == 15)
        m_allocation2 = 0;
    if (m_allocation != 0) {
        m_sampleLength = m_allocation + 1;
        const Layer1Table& table = layer1Table();
        m_factor = table.factor[m_allocation];
        m_offset = table.offset[m_allocation];
    }
    if (m_allocation2 != 0) {
        m_sampleLength2 = m_allocation2 + 1;
        const Layer1Table& table = layer1Table();
        m_factor2 = table.factor[m_allocation2];
        m_offset2 = table.offset[m_allocation2];
    }
}

void MP3_Layer1StereoSubband::read_scale_factors(MP3_Ibitstream& stream, const MP3_Header&)
{
    if (m_allocation != 0)
        m_scaleFactor = scaleFactor(stream);
    if (m_allocation2 != 0)
        m_scaleFactor2 = scaleFactor(stream);
}

// One code per allocated channel, channel 1 first; the count moves once for the pair.
bool MP3_Layer1StereoSubband::read_samples(MP3_Ibitstream& stream)
{
    if (m_allocation != 0)
        m_sample = static_cast<float>(stream.get_bits(static_cast<unsigned>(m_sampleLength)));
    if (m_allocation2 != 0)
        m_sample2 = static_cast<float>(stream.get_bits(static_cast<unsigned>(m_sampleLength2)));
    return nextSampleNumber();
}

void MP3_Layer1StereoSubband::read_lines(MP3_Ibitstream& stream, float* line1, float* line2)
{
    if (m_allocation != 0) {
        m_sample = static_cast<float>(stream.get_bits(static_cast<unsigned>(m_sampleLength)));
        line1[0] = value() * m_scaleFactor;
    }
    if (m_allocation2 != 0) {
        m_sample2 = static_cast<float>(stream.get_bits(static_cast<unsigned>(m_sampleLength2)));
        line2[0] = (m_sample2 * m_factor2 + m_offset2) * m_scaleFactor2;
    }
    nextSampleNumber();
}

bool MP3_Layer1StereoSubband::emit_sample(MP3_SynthesisFilter& filter1, MP3_SynthesisFilter& filter2)
{
    if (m_allocation != 0)
        filter1.put_subband_sample((m_sample * m_factor + m_offset) * m_scaleFactor, static_cast<unsigned>(m_subband));
    if (m_allocation2 != 0)
        filter2.put_subband_sample((m_sample2 * m_factor2 + m_offset2) * m_scaleFactor2,
                                   static_cast<unsigned>(m_subband));
    return true;
}

// ---- Layer II ----

const MP3_Layer2AllocTable& layer2_alloc_table(const MP3_Header& header)
{
    if (header.version() == 0)
        return kLayer2AllocLsf;
    // The low rates are tested first, so 48 kHz (index 1) at k = 1 gets B2c, not B2a. At k = 6, 48
    // kHz gets B2a, while 44.1 and 32 kHz fall through to B2b.
    unsigned k = header.bitrate_index_per_channel();
    if (k == 1 || k == 2)
        return header.sample_frequency() == 2 ? kLayer2AllocB2d : kLayer2AllocB2c;
    if (header.sample_frequency() == 1 || (k >= 3 && k <= 5))
        return kLayer2AllocB2a;
    return kLayer2AllocB2b;
}

// Resolves one channel's allocation code to a quantiser class. Afterwards a non-zero allocation
// guarantees a non-null quantiser, which prepareQuantiser dereferences without a test.
void MP3_Layer2Subband::readAllocation(MP3_Ibitstream& stream, const MP3_Header& header, MP3_Layer2Channel& channel)
{
    const MP3_Layer2AllocTable& table = layer2_alloc_table(header);
    // A subband at or above sblimit takes the last row instead of indexing past the table.
    unsigned row = static_cast<unsigned>(m_subband) < table.sblimit ? static_cast<unsigned>(m_subband) : table.sblimit - 1;
    const MP3_Layer2AllocRow& alloc = table.rows[row];
    channel.allocation = static_cast<int>(stream.get_bits(static_cast<unsigned>(alloc.nbal)));
    channel.nbal = alloc.nbal;
    int cls = alloc.class_of_code[channel.allocation];
    channel.quantiser = cls >= 0 ? &kLayer2Classes[cls] : nullptr;
    if (!channel.quantiser)
        channel.allocation = 0;
}

void MP3_Layer2Subband::read_bit_allocation(MP3_Ibitstream& stream, const MP3_Header& header, MP3_Crc16* crc)
{
    readAllocation(stream, header, m_ch1);
    if (crc)
        crc->add_bits(static_cast<unsigned>(m_ch1.allocation), static_cast<unsigned>(m_ch1.nbal));
}

void MP3_Layer2Subband::read_scfsi(MP3_Ibitstream& stream, MP3_Crc16* crc)
{
    if (m_ch1.allocation != 0) {
        m_ch1.scfsi = static_cast<int>(stream.get_bits(2));
        if (crc)
            crc->add_bits(static_cast<unsigned>(m_ch1.scfsi), 2);
    }
}

// Fills the factors of the frame's three parts from 18, 12, 6 or 12 bits for scfsi 0 to 3. In the
// chained assignments scaleFactor runs once, so a shared value is read a single time.
void MP3_Layer2Subband::readScaleFactors(MP3_Ibitstream& stream, int scfsi, float out[3])
{
    switch (scfsi) {
    case 0:
        out[0] = scaleFactor(stream);
        out[1] = scaleFactor(stream);
        out[2] = scaleFactor(stream);
        break;
    case 1:
        out[0] = out[1] = scaleFactor(stream);
        out[2] = scaleFactor(stream);
        break;
    case 2:
        out[0] = out[1] = out[2] = scaleFactor(stream);
        break;
    default:
        out[0] = scaleFactor(stream);
        out[1] = out[2] = scaleFactor(stream);
        break;
    }
}

// Copies what readGranule needs out of the quantiser class. The quantiser must not be null, hence
// the callers' allocation test.
void MP3_Layer2Subband::prepareQuantiser(MP3_Layer2Channel& channel)
{
    const MP3_Layer2Class& q = *channel.quantiser;
    channel.code_length = q.bits;
    channel.c = q.c;
    channel.d = q.d;
    // Maps an n-bit code to the range from 0 to just under 2: with 4 bits the factor is 1/8, and
    // code 15 becomes 1.875.
    channel.factor = 1.0f / static_cast<float>(1u << (q.bits - 1));   // a power of two: exact
    // A non-null pointer tells readGranule that codes are grouped; one left from an earlier
    // allocation would make it misread separate samples.
    channel.group_table = nullptr;
    if (q.grouped) {
        const GroupTables& groups = groupTables();
        channel.group_table = q.levels == 3 ? groups.three : q.levels == 5 ? groups.five : groups.nine;
    }
}

void MP3_Layer2Subband::read_scale_factors(MP3_Ibitstream& stream, const MP3_Header&)
{
    if (m_ch1.allocation != 0) {
        readScaleFactors(stream, m_ch1.scfsi, m_ch1.scale_factor);
        prepareQuantiser(m_ch1);
    }
}

// Reads three consecutive samples, packed in one code word or as three codes. They stay unscaled,
// because nextGranule settles the scale factor index only afterwards.
void MP3_Layer2Subband::readGranule(MP3_Ibitstream& stream, MP3_Layer2Channel& channel)
{
    const unsigned bits = static_cast<unsigned>(channel.code_length);
    if (channel.group_table) {
        const float* triple = channel.group_table + 3 * stream.get_bits(bits);
        channel.samples[0] = triple[0];
        channel.samples[1] = triple[1];
        channel.samples[2] = triple[2];
    } else {
        // The fraction with its most significant bit inverted, then C * (fraction + D): once
        // per sample here rather than at each hand-over.
        for (float& sample : channel.samples) {
            // Subtracting 1 does the work of inverting the top bit: the 4-bit code 12 gives 12/8 -
            // 1 = 0.5, code 0 gives -1.
            float fraction = static_cast<float>(stream.get_bits(bits)) * channel.factor - 1.0f;
            sample = (fraction + channel.d) * channel.c;
        }
    }
}

// Runs once after each triple is read. The count goes up first, so m_scaleIndex belongs to the
// triple just read: the fifth call of a frame selects index 1. True from the twelfth on; unlike
// Layer I, the count does not wrap here.
bool MP3_Layer2Subband::nextGranule()
{
    m_sampleNumber = 0;
    ++m_groupNumber;
    // Granules 1-4 use the first scale factor, 5-8 the second, 9-12 the third.
    m_scaleIndex = m_groupNumber <= 4 ? 0 : (m_groupNumber <= 8 ? 1 : 2);
    return m_groupNumber >= 12;
}

// After the third sample m_sampleNumber is 3, one past the stored samples; read_samples must run
// before the next emit_sample to set it back to 0.
bool MP3_Layer2Subband::nextSample()
{
    return ++m_sampleNumber >= 3;
}

bool MP3_Layer2Subband::read_samples(MP3_Ibitstream& stream)
{
    if (m_ch1.allocation != 0)
        readGranule(stream, m_ch1);
    return nextGranule();
}

float MP3_Layer2Subband::dequantised(const MP3_Layer2Channel& channel, int position) const
{
    return channel.samples[position];
}


void MP3_Layer2Subband::read_lines(MP3_Ibitstream& stream, float* line1, float*)
{
    if (m_ch1.allocation != 0)
        readGranule(stream, m_ch1);
    // Must precede the fetch of the scale factor: otherwise the fifth triple would still get the
    // first part's factor.
    nextGranule();
    if (m_ch1.allocation != 0) {
        const float scale = m_ch1.scale_factor[m_scaleIndex];
        for (int s = 0; s < 3; ++s)
            line1[s] = dequantised(m_ch1, s) * scale;
    }
}

// Hands over one of the three stored samples per call. The position advances even without an
// allocation, which keeps the subbands in step.
bool MP3_Layer2Subband::emit_sample(MP3_SynthesisFilter& filter1, MP3_SynthesisFilter&)
{
    if (m_ch1.allocation != 0)
        filter1.put_subband_sample(dequantised(m_ch1, m_sampleNumber) * m_ch1.scale_factor[m_scaleIndex],
                                   static_cast<unsigned>(m_subband));
    return nextSample();
}

void MP3_Layer2IntensitySubband::read_scfsi(MP3_Ibitstream& stream, MP3_Crc16* crc)
{
    if (m_ch1.allocation != 0) {
        m_ch1.scfsi = static_cast<int>(stream.get_bits(2));
        m_scfsi2 = static_cast<int>(stream.get_bits(2));
        if (crc) {
            crc->add_bits(static_cast<unsigned>(m_ch1.scfsi), 2);
            crc->add_bits(static_cast<unsigned>(m_scfsi2), 2);
        }
    }
}

// The base class reads channel 1's factors and prepares the common quantiser; channel 2's factors
// follow in the stream, so the order is fixed.
void MP3_Layer2IntensitySubband::read_scale_factors(MP3_Ibitstream& stream, const MP3_Header& header)
{
    MP3_Layer2Subband::read_scale_factors(stream, header);
    if (m_ch1.allocation != 0)
        readScaleFactors(stream, m_scfsi2, m_scaleFactor2);
}

void MP3_Layer2IntensitySubband::read_lines(MP3_Ibitstream& stream, float* line1, float* line2)
{
    if (m_ch1.allocation != 0)
        readGranule(stream, m_ch1);
    nextGranule();
    if (m_ch1.allocation != 0) {
        const float scale1 = m_ch1.scale_factor[m_scaleIndex];
        const float scale2 = m_scaleFactor2[m_scaleIndex];
        for (int s = 0; s < 3; ++s) {
            const float value = dequantised(m_ch1, s);
            line1[s] = value * scale1;
            line2[s] = value * scale2;
        }
    }
}

bool MP3_Layer2IntensitySubband::emit_sample(MP3_SynthesisFilter& filter1, MP3_SynthesisFilter& filter2)
{
    if (m_ch1.allocation != 0) {
        float value = dequantised(m_ch1, m_sampleNumber);
        int i = m_scaleIndex;
        filter1.put_subband_sample(value * m_ch1.scale_factor[i], static_cast<unsigned>(m_subband));
        filter2.put_subband_sample(value * m_scaleFactor2[i], static_cast<unsigned>(m_subband));
    }
    return nextSample();
}

void MP3_Layer2StereoSubband::read_bit_allocation(MP3_Ibitstream& stream, const MP3_Header& header, MP3_Crc16* crc)
{
    readAllocation(stream, header, m_ch1);
    readAllocation(stream, header, m_ch2);
    if (crc) {
        crc->add_bits(static_cast<unsigned>(m_ch1.allocation), static_cast<unsigned>(m_ch1.nbal));
        crc->add_bits(static_cast<unsigned>(m_ch2.allocation), static_cast<unsigned>(m_ch2.nbal));
    }
}

// The channels are independent: channel 2 can have a selection to read when channel 1 has none.
void MP3_Layer2StereoSubband::read_scfsi(MP3_Ibitstream& stream, MP3_Crc16* crc)
{
    MP3_Layer2Subband::read_scfsi(stream, crc);
    if (m_ch2.allocation != 0) {
        m_ch2.scfsi = static_cast<int>(stream.get_bits(2));
        if (crc)
            crc->add_bits(static_cast<unsigned>(m_ch2.scfsi), 2);
    }
}

// Channel 1's factors all precede channel 2's. Each channel prepares its own quantiser, as their
// classes can differ.
void MP3_Layer2StereoSubband::read_scale_factors(MP3_Ibitstream& stream, const MP3_Header& header)
{
    MP3_Layer2Subband::read_scale_factors(stream, header);
    if (m_ch2.allocation != 0) {
        readScaleFactors(stream, m_ch2.scfsi, m_ch2.scale_factor);
        prepareQuantiser(m_ch2);
    }
}

// Channel 1's whole triple precedes channel 2's. nextGranule runs once for both, since they share
// m_groupNumber; a call per channel would end the frame after six rounds.
bool MP3_Layer2StereoSubband::read_samples(MP3_Ibitstream& stream)
{
    if (m_ch1.allocation != 0)
        readGranule(stream, m_ch1);
    if (m_ch2.allocation != 0)
        readGranule(stream, m_ch2);
    return nextGranule();
}

void MP3_Layer2StereoSubband::read_lines(MP3_Ibitstream& stream, float* line1, float* line2)
{
    if (m_ch1.allocation != 0)
        readGranule(stream, m_ch1);
    if (m_ch2.allocation != 0)
        readGranule(stream, m_ch2);
    nextGranule();
    // Taken after nextGranule, so it is the index for the triples just read, in both channels.
    const int i = m_scaleIndex;
    if (m_ch1.allocation != 0)
        for (int s = 0; s < 3; ++s)
            line1[s] = dequantised(m_ch1, s) * m_ch1.scale_factor[i];
    if (m_ch2.allocation != 0)
        for (int s = 0; s < 3; ++s)
            line2[s] = dequantised(m_ch2, s) * m_ch2.scale_factor[i];
}

bool MP3_Layer2StereoSubband::emit_sample(MP3_SynthesisFilter& filter1, MP3_SynthesisFilter& filter2)
{
    int i = m_scaleIndex;
    if (m_ch1.allocation != 0)
        filter1.put_subband_sample(dequantised(m_ch1, m_sampleNumber) * m_ch1.scale_factor[i],
                                   static_cast<unsigned>(m_subband));
    if (m_ch2.allocation != 0)
        filter2.put_subband_sample(dequantised(m_ch2, m_sampleNumber) * m_ch2.scale_factor[i],
                                   static_cast<unsigned>(m_subband));
    // Advances once, after both channels have used m_sampleNumber; a step in between would give
    // channel 2 the following sample.
    return nextSample();
}
