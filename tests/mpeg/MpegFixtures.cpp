/*
 * Builds MPEG audio test data in memory and, with external tools, on disk, and decodes files back
 * into bytes. A FrameSpec is turned into a header word and a length, from which silentFrame makes
 * a whole frame; repeat and append then join frames and tags into streams. The two tag builders
 * plant bytes that look like frame headers, as bait for a sync search. makeLayer2File and
 * decodeAll work on files, the first through sox and twolame, the second through CAudioMpegFile.
 */
#include "mpeg/MpegFixtures.h"

#include <cstring>

#include "MpegTestTables.h"
#include "TestSupport.h"
#include "audio/CAudioMpegFile.h"
#include "mpeg/MP3_Crc16.h"
#include "mpeg/MP3_Header.h"
#include "mpeg/MP3_Subband.h"

namespace trackmend::test::dec {

std::uint32_t headerWord(const FrameSpec& s)
{
    // The sync bits are set first and the fields are ORed in below, each masked to its width so
    // that it cannot spill into its neighbour.
    std::uint32_t w = 0xFFF00000u;
    w |= static_cast<std::uint32_t>(s.version & 1) << 19;
    w |= static_cast<std::uint32_t>((4 - s.layer) & 3) << 17;
    // The bit is inverted in the format: 0 means that a CRC word follows the header.
    w |= static_cast<std::uint32_t>(s.protect ? 0 : 1) << 16;
    w |= static_cast<std::uint32_t>(s.bitrateIndex & 15) << 12;
    w |= static_cast<std::uint32_t>(s.frequencyIndex & 3) << 10;
    w |= static_cast<std::uint32_t>(s.padding ? 1 : 0) << 9;
    w |= static_cast<std::uint32_t>(s.mode & 3) << 6;
    w |= static_cast<std::uint32_t>(s.modeExtension & 3) << 4;
    return w;
}

std::size_t frameLength(const FrameSpec& s)
{
    auto rate = static_cast<unsigned>(kTestBitrates[s.version][s.layer - 1][s.bitrateIndex] * 1000);
    auto freq = static_cast<unsigned>(kTestRates[s.version][s.frequencyIndex]);
    if (s.layer == 1)
        return (12 * rate / freq + (s.padding ? 1 : 0)) * 4;
    // Integer division drops the fraction: 128 kbit/s at 44100 Hz gives 417 bytes, or 418 with
    // padding.
    unsigned size = 144 * rate / freq;
    // Layer III at the lower sampling rates has one granule per frame instead of two, hence half
    // the length.
    if (s.layer == 3 && s.version == 0)
        size /= 2;
    return size + (s.padding ? 1 : 0);
}

std::vector<unsigned char> silentFrame(const FrameSpec& spec)
{
    std::vector<unsigned char> frame(frameLength(spec), 0);
    std::uint32_t w = headerWord(spec);
    for (int i = 0; i < 4; ++i)
        frame[static_cast<std::size_t>(i)] = static_cast<unsigned char>(w >> (24 - 8 * i));
    if (spec.protect) {
        // All-zero allocations (and no selection information) follow the CRC word: the CRC
        // covers the header's low 16 bits and those zero bits.
        int channels = spec.mode == 3 ? 1 : 2;
        int bits = 0;
        if (spec.layer == 1) {
            // Below the bound each channel has its own 4-bit allocation, above it the channels
            // share one. Joint stereo with extension 0 has bound 4: 4 * 8 + 28 * 4 = 144 bits.
            int bound = spec.mode == 1 ? 4 * spec.modeExtension + 4 : 32;
            for (int sb = 0; sb < 32; ++sb)
                bits += sb < bound ? 4 * channels : 4;
        }
        MP3_Crc16 crc;
        crc.add_bits(w, 16);
        if (spec.layer == 2) {
            MP3_Header header;
            // The header has to be decoded first, because both the allocation table and the bound
            // are taken from it.
            header.decode(w);
            const MP3_Layer2AllocTable& table = layer2_alloc_table(header);
            unsigned bound = spec.mode == 1 ? header.intensity_stereo_bound() : table.sblimit;
            for (unsigned sb = 0; sb < table.sblimit; ++sb)
                bits += table.rows[sb].nbal * (sb < bound ? channels : 1);
        }
        // A zero bit still shifts the CRC register, so the exact number of bits matters although
        // their value is always 0.
        for (int i = 0; i < bits; ++i)
            crc.add_bits(0, 1);
        std::uint16_t sum = crc.checksum();
        // The checksum goes right behind the four header bytes, high byte first.
        frame[4] = static_cast<unsigned char>(sum >> 8);
        frame[5] = static_cast<unsigned char>(sum & 0xFF);
    }
    return frame;
}

std::vector<unsigned char> repeat(const std::vector<unsigned char>& frame, int count)
{
    // A count of zero or less gives an empty vector.
    std::vector<unsigned char> out;
    for (int i = 0; i < count; ++i)
        append(out, frame);
    return out;
}

void append(std::vector<unsigned char>& to, const std::vector<unsigned char>& bytes)
{
    // The two arguments have to be different vectors, since a vector's own range may not be
    // inserted into itself.
    to.insert(to.end(), bytes.begin(), bytes.end());
}

std::vector<unsigned char> id3v2TagWithFakeSync(std::size_t totalSize)
{
    // totalSize has to be at least 20, the tag header plus the frame header; below that the sizes
    // computed here would wrap around.
    std::vector<unsigned char> tag(totalSize, 0);
    std::memcpy(tag.data(), "ID3", 3);
    tag[3] = 3;
    // The tag size leaves out its own 10-byte header and is stored with 7 bits per byte, so that
    // no size byte looks like sync. A total of 1034 gives 1024, stored as 0, 0, 8, 0.
    std::size_t size = totalSize - 10;
    tag[6] = static_cast<unsigned char>((size >> 21) & 0x7F);
    tag[7] = static_cast<unsigned char>((size >> 14) & 0x7F);
    tag[8] = static_cast<unsigned char>((size >> 7) & 0x7F);
    tag[9] = static_cast<unsigned char>(size & 0x7F);
    // A picture-like frame body full of byte pairs that look like MPEG sync.
    std::memcpy(tag.data() + 10, "APIC", 4);
    // The frame size leaves out both headers and, in version 3 of the tag, uses all 8 bits of each
    // byte.
    std::size_t body = totalSize - 20;
    tag[14] = static_cast<unsigned char>(body >> 24);
    tag[15] = static_cast<unsigned char>(body >> 16);
    tag[16] = static_cast<unsigned char>(body >> 8);
    tag[17] = static_cast<unsigned char>(body);
    // A step of 7 puts the patterns at both even and odd offsets, and the limit keeps the last one
    // inside the tag.
    for (std::size_t i = 20; i + 4 <= totalSize; i += 7) {
        tag[i] = 0xFF;
        tag[i + 1] = 0xFB;
        tag[i + 2] = 0x90;
        tag[i + 3] = 0x64;
    }
    return tag;
}

std::vector<unsigned char> id3v1Tag(const std::string& title)
{
    std::vector<unsigned char> tag(128, 0);
    std::memcpy(tag.data(), "TAG", 3);
    // The title field holds 30 bytes. Longer titles are cut and shorter ones stay filled with
    // zeros.
    std::memcpy(tag.data() + 3, title.data(), std::min<std::size_t>(title.size(), 30));
    // Bytes that would read as a frame header if the tag were taken for audio.
    tag[100] = 0xFF;
    tag[101] = 0xFD;
    tag[102] = 0x90;
    tag[103] = 0x00;
    return tag;
}

std::optional<std::string> makeLayer2File(const std::string& folder, const std::string& name, double seconds,
                                          int rate, int channels, int kbps, const std::string& extra)
{
    // An empty result means that the file could not be made, whether a tool is missing or a
    // command failed, so a caller can tell it from a path.
    if (!haveProgram("sox") || !haveProgram("twolame"))
        return std::nullopt;
    std::string wav = folder + "/" + name + ".wav";
    std::string out = folder + "/" + name;
    std::string cmd = "sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 '" + wav +
                      "' synth " + std::to_string(seconds) +
                      " sine 300-3000 synth " + std::to_string(seconds) + " pinknoise mix vol 0.5 2>/dev/null";
    if (runCommand(cmd) != 0)
        return std::nullopt;
    // The name is used as given, extension included, and extra is not quoted, so it can carry
    // several options.
    cmd = "twolame --quiet -b " + std::to_string(kbps) + " " + extra + " '" + wav + "' '" + out + "' 2>/dev/null";
    if (runCommand(cmd) != 0)
        return std::nullopt;
    return out;
}

std::vector<unsigned char> decodeAll(const std::string& path, long request)
{
    CAudioMpegFile file;
    file.SetFileName(path);
    std::vector<unsigned char> bytes;
    // A file that cannot be opened for reading gives an empty vector, and exitRead is not called
    // for it.
    if (!file.initRead())
        return bytes;
    // request has to be greater than zero: with 0 the loop below would not see a short read and
    // would never end.
    std::vector<unsigned char> block(static_cast<std::size_t>(request));
    for (;;) {
        long got = file.Read(1, request, block.data(), request);
        if (got > 0)
            bytes.insert(bytes.end(), block.begin(), block.begin() + got);
        // A short, empty or negative result ends the loop, after the bytes of a short one have
        // been kept. With a request of 4096, results of 4096, 4096 and 1808 give 10000 bytes.
        if (got < request)
            break;
    }
    file.exitRead();
    return bytes;
}

}  // namespace trackmend::test::dec
