/*
 * Reads and writes WAVE files, either as 16-bit PCM passed straight through or as IMA ADPCM
 * converted block by block on the way. Reading goes from initRead through Read and SeekTo to
 * exitRead; writing goes from initWrite through Write to exitWrite, which completes the file. Both
 * directions share the file handle, the format and the staging and converted buffers, so one
 * object does one of them at a time, and m_bWriting tells which. UpdateInformation changes the
 * title and artist of an existing file without moving its audio. Write failures are thrown as
 * exceptions, while read failures show in return values.
 */
#include "audio/CAudioWaveFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "audio/PcmPeak.h"
#include "platform/FileException.h"
#include "platform/Trace.h"

using trackmend::ImaAdpcmStream;
using trackmend::RiffChunk;
using trackmend::RiffFile;
using trackmend::WaveFormat;
using trackmend::fourCC;

namespace {

constexpr std::uint32_t kWave = fourCC("WAVE");
constexpr std::uint32_t kFmt = fourCC("fmt ");
constexpr std::uint32_t kData = fourCC("data");
constexpr std::uint32_t kFact = fourCC("fact");
// TITL and INTR are chunks directly inside the RIFF chunk, written by UpdateInformation. INAM and
// IART are items of the INFO list, written by exitWrite.
constexpr std::uint32_t kTitle = fourCC("TITL");
constexpr std::uint32_t kArtist = fourCC("INTR");
constexpr std::uint32_t kInfo = fourCC("INFO");
constexpr std::uint32_t kInfoTitle = fourCC("INAM");
constexpr std::uint32_t kInfoArtist = fourCC("IART");
// Longer info texts are cut when read (players show far less).
constexpr std::size_t kMaxInfoText = 1024;

// A format block never needs more than its fixed part and a 16-bit count of extra bytes.
constexpr std::uint32_t kMaxFormatChunk = WaveFormat::fixedBytes + 0xFFFF;
// Staging and refill buffers follow the byte rate of the file (about a second), but a
// hostile rate must neither leave them smaller than one block nor make them huge.
constexpr std::uint32_t kMaxStaging = 1 << 20;
// Coding to IMA ADPCM stages a few seconds, so that its threads have enough to share.
constexpr std::uint32_t kMaxEncodeStaging = 4 << 20;
// Every size field of a file stays below 4 GB.
constexpr std::int64_t kMaxRiffEnd = 0xFFFFFFFFLL + 8;

// Whether the reader can deliver this format as 16-bit PCM.
bool readableFormat(const WaveFormat& format)
{
    // The byte rate is a divisor in readHeader, Read and SeekTo, so 0 is refused here.
    if (format.channels == 0 || format.averageBytesPerSecond == 0)
        return false;
    // For stereo the block must be exactly 4 bytes, so that a block is one sample of each channel.
    if (format.formatTag == WaveFormat::tagPcm)
        return format.bitsPerSample == 16 && format.blockAlign == format.channels * 2;
    if (format.formatTag == WaveFormat::tagImaAdpcm) {
        if (format.bitsPerSample != 4 || format.channels > trackmend::kImaMaxChannels)
            return false;
        std::size_t samples = trackmend::imaSamplesPerBlock(format.blockAlign, format.channels);
        // When the format states its samples per block, the number must agree with the one that
        // follows from block size and channels; a format without that field passes.
        return samples != 0 && (format.extra.size() < 2 || format.samplesPerBlock() == samples);
    }
    return false;
}

std::string readText(RiffFile& file, const RiffChunk& chunk)
{
    char text[CAudioWaveFile::kTextChunkSize] = {};
    // A chunk can claim more than the file holds, so the length comes from its limit; a negative
    // result counts as empty.
    std::int64_t available = std::max<std::int64_t>(chunk.limit - chunk.dataOffset, 0);
    std::size_t length = static_cast<std::size_t>(std::min<std::int64_t>(available, sizeof text));
    length = file.read(text, length);
    // strnlen stops at the first zero or after the bytes read, so a text that fills its chunk
    // without a zero is taken whole.
    return std::string(text, strnlen(text, length));
}

// An info text: up to its first zero byte, at most kMaxInfoText bytes.
std::string readInfoText(RiffFile& file, const RiffChunk& chunk)
{
    std::int64_t available = std::max<std::int64_t>(chunk.limit - chunk.dataOffset, 0);
    std::string text(static_cast<std::size_t>(std::min<std::int64_t>(available, kMaxInfoText)), '\0');
    text.resize(file.read(text.data(), text.size()));
    text.resize(strnlen(text.data(), text.size()));
    return text;
}

// The text cut to room − 1 bytes at most, on a UTF-8 character boundary, then zeros.
std::vector<std::uint8_t> textBytes(const std::string& text, std::uint32_t room)
{
    std::vector<std::uint8_t> bytes(room, 0);
    if (room == 0)
        return bytes;
    std::size_t length = text.size();
    if (length > room - 1) {
        length = room - 1;
        // Steps back while the first byte to be cut off is a UTF-8 continuation byte. With room 5,
        // "abcé!" has 6 bytes; a cut at 4 would split the é, so the length falls to 3 and "abc"
        // stays.
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            --length;
    }
    std::memcpy(bytes.data(), text.data(), length);
    return bytes;
}

}  // namespace

CAudioWaveFile::~CAudioWaveFile()
{
    // Only closes: a file still being written does not get the closing steps of exitWrite this
    // way.
    CloseFile();
}

std::uint16_t CAudioWaveFile::GetBitsPerSample()
{
    // Both tests are needed, since readHeader sets the kind to 0 before it has a format.
    return m_nFileKind == 0 && m_pFormat ? m_pFormat->bitsPerSample : 0;
}

std::uint32_t CAudioWaveFile::GetSampleRate()
{
    return m_nFileKind == 0 && m_pFormat ? m_pFormat->samplesPerSecond : 0;
}

std::uint16_t CAudioWaveFile::GetChannels()
{
    return m_nFileKind == 0 && m_pFormat ? m_pFormat->channels : 0;
}

void CAudioWaveFile::CloseFile()
{
    if (!m_hFile)
        return;
    TRACE("CAudioWaveFile:CloseFile\n");
    m_hFile->close();
    m_hFile.reset();
    // Writing ends with the file, so later calls of Write and exitWrite do nothing.
    m_bWriting = false;
}

bool CAudioWaveFile::OpenFile(int mode)
{
    // A file that is open and checked is used as it stands, at whatever position it has; initRead
    // therefore seeks for itself.
    if (m_bValid && m_hFile)
        return true;
    CloseFile();
    auto file = std::make_unique<RiffFile>();
    // The mode holds two choices: bits 0x30 ask for the header, the lowest two for the access.
    // modeReadHeader, 48, is 0x30 and opens for reading; modeReadWrite, 2, opens for both and
    // leaves the header unread.
    bool readsHeader = (mode & 0x30) != 0;
    if (!file->open(m_strFileName, (mode & 0x03) == modeReadWrite ? RiffFile::Mode::readWrite
                                                                  : RiffFile::Mode::read))
        return false;
    TRACE("CAudioWaveFile.... open\n");
    m_hFile = std::move(file);
    m_nFileSize = m_hFile->size();
    if (!readsHeader)
        return true;
    if (!readHeader()) {
        CloseFile();
        m_bValid = false;
        return false;
    }
    m_bValid = true;
    return true;
}

// Fills in format, audio range, length, title and artist, and leaves the file at the first audio
// byte. On false, the caller closes the file.
bool CAudioWaveFile::readHeader()
{
    RiffFile& file = *m_hFile;
    // Nothing of a file read before may outlive a failed look at this one.
    m_nFileKind = -1;
    m_pFormat.reset();
    m_nLength = 0;
    file.seek(0);
    if (!file.findRiff(m_ckRiff, kWave))
        return false;
    m_nFileKind = 0;

    RiffChunk chunk;
    if (!file.findChunk(chunk, kFmt, &m_ckRiff))
        return false;
    // A size beyond what the file holds, or beyond any format block, is a damaged file.
    if (chunk.size < 16 || chunk.size > kMaxFormatChunk || chunk.dataOffset + chunk.size > chunk.limit)
        return false;
    // The check above bounds this allocation, so a damaged size field cannot ask for gigabytes.
    std::vector<std::uint8_t> bytes(chunk.size);
    if (file.read(bytes.data(), bytes.size()) != bytes.size())
        return false;
    auto format = WaveFormat::fromBytes(bytes.data(), bytes.size());
    if (!format)
        return false;
    m_pFormat = std::make_unique<WaveFormat>(*format);
    file.ascend(chunk);
    if (!readableFormat(*m_pFormat))
        return false;

    RiffChunk data;
    if (!file.findChunk(data, kData, &m_ckRiff))
        return false;
    m_nDataOffset = data.dataOffset;
    // Audio ends where the chunk ends, or where the file does when it was cut short.
    m_nDataEnd = data.limit;
    // Drops an incomplete last sample frame: 1003 bytes of 16-bit stereo become 1000. Compressed
    // data keep their rest, as Read can hand a partial last block to the decoder.
    if (m_pFormat->formatTag == WaveFormat::tagPcm)
        m_nDataEnd -= (m_nDataEnd - m_nDataOffset) % m_pFormat->blockAlign;
    // 441000 bytes at 176400 bytes a second give 2500 ms. Computing in double and capping keeps a
    // very low byte rate from overflowing the 32-bit length.
    double length = double(m_nDataEnd - m_nDataOffset) / m_pFormat->averageBytesPerSecond * 1000.0;
    m_nLength = static_cast<std::int32_t>(std::min(length, 2147483647.0));

    m_strTitle.clear();
    m_strArtist.clear();
    bool haveTitle = false;
    bool haveArtist = false;
    // Back to the first chunk, just behind the four bytes "WAVE", because the texts may stand
    // before or after the audio.
    file.seek(m_ckRiff.dataOffset + 4);
    RiffChunk text;
    // The system's own chunks come first; the info list stands in where they are missing.
    std::string infoTitle;
    std::string infoArtist;
    // Ends early once both of the system's own chunks are found; info texts alone do not stop the
    // search, as such a chunk may still follow.
    while ((!haveTitle || !haveArtist) && file.descend(text, &m_ckRiff)) {
        if (text.id == kTitle && !haveTitle) {
            m_strTitle = readText(file, text);
            haveTitle = true;
        } else if (text.id == kArtist && !haveArtist) {
            m_strArtist = readText(file, text);
            haveArtist = true;
        } else if (text.id == RiffFile::kList && text.formType == kInfo) {
            RiffChunk item;
            // Within the list the first text of each kind that is not empty counts.
            while (file.descend(item, &text)) {
                if (item.id == kInfoTitle && infoTitle.empty())
                    infoTitle = readInfoText(file, item);
                else if (item.id == kInfoArtist && infoArtist.empty())
                    infoArtist = readInfoText(file, item);
                file.ascend(item);
            }
        }
        file.ascend(text);
    }
    // An own chunk counts even when its text is empty, so an emptied title is not replaced by the
    // one in the info list.
    if (!haveTitle)
        m_strTitle = infoTitle;
    if (!haveArtist)
        m_strArtist = infoArtist;

    file.seek(m_nDataOffset);
    m_nPosition = 0;
    return true;
}

// Unlike the base class, closes the file after the check, so that asking does not keep it open.
// Format, length and texts stay available, and initRead opens the file again.
bool CAudioWaveFile::IsValid()
{
    if (m_bCheckPending) {
        m_bValid = OpenFile(modeReadHeader);
        m_bCheckPending = false;
        CloseFile();
    }
    return m_bValid;
}

void CAudioWaveFile::releaseStream()
{
    // The background conversion was built on a reference to the stream, so it goes before the
    // stream does.
    m_pBackground.reset();
    m_hStream.reset();
    m_aStaging.clear();
    m_aStaging.shrink_to_fit();
    m_aConverted.clear();
    m_aConverted.shrink_to_fit();
    m_cbStaging = m_cbConverted = m_cbStaged = m_cbProduced = 0;
    m_nConvertedOffset = 0;
}

bool CAudioWaveFile::initRead()
{
    releaseStream();
    // A unit of 0 marks the object as not ready, and Read and SeekTo refuse to work until it is
    // set below.
    m_nReadUnit = 0;
    if (!OpenFile(modeReadHeader))
        return false;
    m_hFile->seek(m_nDataOffset);
    m_nPosition = 0;
    if (m_pFormat->formatTag == WaveFormat::tagPcm) {
        // For PCM the unit is one sample frame, which is all that SeekTo needs to keep the
        // channels in order.
        m_nReadUnit = m_pFormat->blockAlign;
        return true;
    }
    std::uint32_t block = m_pFormat->blockAlign;
    // About a second of data in whole blocks: a rate of 44359 with blocks of 1024 gives 44032, or
    // 43 blocks. The upper bound is raised to the block size where that is larger, because
    // std::clamp needs its bounds in order.
    m_cbStaging = std::clamp(m_pFormat->averageBytesPerSecond, block, std::max(kMaxStaging, block));
    m_cbStaging -= m_cbStaging % block;
    m_nReadUnit = static_cast<std::int32_t>(m_cbStaging);
    m_aStaging.assign(m_cbStaging, 0);
    m_hStream = ImaAdpcmStream::open(ImaAdpcmStream::Direction::decode, m_pFormat->channels, block);
    if (m_hStream) {
        // Sized for a full staging buffer, so one refill always finds room for its PCM.
        m_cbConverted = static_cast<std::uint32_t>(m_hStream->convertedSize(m_cbStaging));
        m_aConverted.assign(m_cbConverted, 0);
    }
    return true;
}

long CAudioWaveFile::Read(long count, long size, void* buffer, long bufferSize)
{
    // A null format cannot occur past this test, since the unit is set only after the header was
    // read.
    if (!m_hFile || m_bWriting || m_nReadUnit == 0 || buffer == nullptr)
        return 0;
    // Multiplied in 64 bits, because long has only 32 on some platforms.
    long long request = static_cast<long long>(count) * size;
    long long n = std::min<long long>(request, bufferSize);
    if (n <= 0)
        return 0;
    auto* out = static_cast<std::uint8_t*>(buffer);
    const std::uint32_t rate = m_pFormat->averageBytesPerSecond;

    if (m_pFormat->formatTag == WaveFormat::tagPcm) {
        // Reading stops at the end of the audio, so chunks that follow it are never delivered as
        // sound.
        std::int64_t left = std::max<std::int64_t>(m_nDataEnd - m_hFile->position(), 0);
        std::size_t got = m_hFile->read(out, static_cast<std::size_t>(std::min<long long>(n, left)));
        m_nPosition += static_cast<std::int32_t>(static_cast<std::int64_t>(got) * 1000 / rate);
        return static_cast<long>(got);
    }

    if (!m_hStream)
        return 0;
    long delivered = 0;
    while (n > 0) {
        // The converted PCM is used up, so the next blocks are read and decoded. The position
        // moves on by the whole refill here, before its PCM has been delivered.
        if (m_nConvertedOffset >= m_cbProduced) {
            std::int64_t left = std::max<std::int64_t>(m_nDataEnd - m_hFile->position(), 0);
            std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(m_nReadUnit, left));
            std::size_t got = want > 0 ? m_hFile->read(m_aStaging.data(), want) : 0;
            // A request cut short by the end still returns what it got; only a call that finds
            // nothing at all returns -1.
            if (got == 0)
                return delivered > 0 ? delivered : -1;
            m_nPosition += static_cast<std::int32_t>(static_cast<std::int64_t>(got) * 1000 / rate);
            m_nConvertedOffset = 0;
            // Refills are whole blocks; only the last one of a cut file can be partial.
            auto result = m_hStream->convert(m_aStaging.data(), got, m_aConverted.data(), m_cbConverted, true);
            m_cbProduced = static_cast<std::uint32_t>(result.destinationUsed);
            // Tests again instead of copying at once, since a refill may convert to no PCM.
            continue;
        }
        std::uint32_t take = static_cast<std::uint32_t>(std::min<long long>(n, m_cbProduced - m_nConvertedOffset));
        std::memcpy(out, m_aConverted.data() + m_nConvertedOffset, take);
        out += take;
        m_nConvertedOffset += take;
        delivered += static_cast<long>(take);
        n -= take;
    }
    return delivered;
}

void CAudioWaveFile::exitRead()
{
    // Does nothing while a file is being written, which only exitWrite may finish.
    if (m_bWriting)
        return;
    CloseFile();
    releaseStream();
    m_nReadUnit = 0;
}

long CAudioWaveFile::SeekTo(long milliseconds)
{
    // Where seeking is not possible, the answer is the unchanged position.
    if (!m_hFile || m_bWriting || m_nReadUnit == 0)
        return m_nPosition;
    const std::int64_t rate = m_pFormat->averageBytesPerSecond;
    // Only whole seconds count: 2500 ms at 176400 bytes a second gives offset 352800 and position
    // 2000. A negative time goes to the start, and one past the end to the end.
    std::int64_t offset = std::int64_t(std::max(milliseconds, 0L) / 1000) * rate;
    std::int64_t dataLength = m_nDataEnd - m_nDataOffset;
    offset = std::min(offset, dataLength);
    // Rounds down to the read unit. For ADPCM that is a full staging buffer, so decoding starts at
    // the beginning of a block.
    offset -= offset % m_nReadUnit;
    TRACE("SeekPos %ld\n", static_cast<long>(offset));
    m_hFile->seek(m_nDataOffset + offset);
    m_nPosition = static_cast<std::int32_t>(offset / rate * 1000);
    // Decoded audio of the old position must not come out at the new one.
    m_nConvertedOffset = m_cbProduced = 0;
    return m_nPosition;
}

void CAudioWaveFile::throwDiskFull(int osError)
{
    // Set before the exception leaves, so that a later exitWrite closes the file without trying to
    // complete it.
    m_bWriteFailed = true;
    trackmend::throwFileException(trackmend::CFileException::diskFull, osError, GetFileName());
}

// Creates the file and writes everything that stands before the audio. The RIFF chunk and the data
// chunk are left open, to be closed by exitWrite. Without a format, a default WaveFormat is used.
void CAudioWaveFile::initWrite(const char* path, const WaveFormat* format)
{
    CloseFile();
    releaseStream();
    m_bWriteFailed = false;
    m_peak.reset();
    m_nPeakHalf = -1;
    m_strFileName = path ? path : "";
    m_pFormat = std::make_unique<WaveFormat>(format ? *format : WaveFormat{});

    auto file = std::make_unique<RiffFile>();
    if (!file->open(m_strFileName, RiffFile::Mode::create))
        throwDiskFull(file->lastError());
    m_hFile = std::move(file);
    // Set only now: if the file could not be created, exitWrite has nothing to do.
    m_bWriting = true;
    auto bytes = m_pFormat->toBytes();
    // m_ckSub serves one chunk after another, first the format, then the sample count, then the
    // audio, so each must be closed before the next is created.
    if (!m_hFile->createRiff(m_ckRiff, kWave) || !m_hFile->createChunk(m_ckSub, kFmt) ||
        !m_hFile->write(bytes.data(), bytes.size()) || !m_hFile->ascend(m_ckSub))
        throwDiskFull(m_hFile->lastError());
    // A compressed file states its length in samples: its data end in whole blocks.
    m_nFactOffset = -1;
    m_nPcmGiven = 0;
    if (m_pFormat->formatTag != WaveFormat::tagPcm) {
        const unsigned char zero[4] = {0, 0, 0, 0};
        if (!m_hFile->createChunk(m_ckSub, kFact))
            throwDiskFull(m_hFile->lastError());
        // The count is not known yet, so four zero bytes hold its place and exitWrite overwrites
        // them here. The offset stays -1 for PCM, which has no such chunk.
        m_nFactOffset = m_hFile->position();
        if (!m_hFile->write(zero, 4) || !m_hFile->ascend(m_ckSub))
            throwDiskFull(m_hFile->lastError());
    }
    if (!m_hFile->createChunk(m_ckSub, kData))
        throwDiskFull(m_hFile->lastError());
    m_nDataOffset = m_ckSub.dataOffset;

    if (m_pFormat->formatTag == WaveFormat::tagPcm)
        return;
    if (m_pFormat->formatTag == WaveFormat::tagImaAdpcm)
        m_hStream = ImaAdpcmStream::open(ImaAdpcmStream::Direction::encode, m_pFormat->channels,
                                         m_pFormat->blockAlign);
    if (!m_hStream) {
        TRACE("CAudioWaveFile: no conversion stream for format %u\n", unsigned(m_pFormat->formatTag));
        return;
    }
    // About 256 blocks of PCM (six seconds of 44.1 kHz stereo), so that the stream can
    // code the channels and runs of blocks side by side, but at least one block so that a
    // full staging buffer always converts.
    auto pcmBlock = static_cast<std::uint32_t>(m_hStream->pcmBlockBytes());
    // If a block takes 4068 bytes of PCM, 256 of them make 1041408, which lies under the limit of
    // 4194304 and is used as it is.
    m_cbStaging = std::clamp(std::max(m_pFormat->averageBytesPerSecond, 256 * pcmBlock), pcmBlock,
                             std::max(kMaxEncodeStaging, pcmBlock));
    m_cbStaging -= m_cbStaging % pcmBlock;   // whole blocks: a full buffer converts completely
    m_nReadUnit = static_cast<std::int32_t>(m_cbStaging - m_cbStaging % m_pFormat->blockAlign);
    m_aStaging.assign(m_cbStaging, 0);
    m_cbConverted = static_cast<std::uint32_t>(m_hStream->convertedSize(m_cbStaging));
    m_aConverted.assign(m_cbConverted, 0);
    m_cbStaged = 0;
    // This function measures the blocks coded in the background, so convertStaged measures only
    // those it converts itself. It captures this object, whose format and stream it uses.
    m_pBackground = std::make_unique<trackmend::BackgroundConversion>(
        *m_hStream, m_cbConverted, [this](const std::uint8_t* blocks, std::size_t length) {
            if (m_peak)
                peakOfBlocks(blocks, length);
        });
}

// Codes the staged PCM and writes the result. Full buffers are coded in the background while Write
// fills the next one, so their blocks reach the file one call later; the last call, with final
// set, converts in place and leaves nothing waiting.
void CAudioWaveFile::convertStaged(bool final)
{
    if (m_pBackground) {
        // What was coded while this buffer filled goes to the file first.
        std::size_t ready = 0;
        // Finishing the earlier buffer before anything else is coded keeps the blocks in their
        // order in the file.
        const auto& coded = m_pBackground->finish(ready);
        WriteBytes(coded.data(), static_cast<long>(ready));
        // Only whole PCM blocks may go to the background. A full staging buffer always qualifies,
        // as its size is a multiple of the block.
        if (!final && m_cbStaged % m_hStream->pcmBlockBytes() == 0) {
            m_pBackground->start(m_aStaging, m_cbStaged);
            m_cbStaged = 0;
            return;
        }
    }
    auto result = m_hStream->convert(m_aStaging.data(), m_cbStaged, m_aConverted.data(), m_cbConverted, final);
    if (m_peak)
        peakOfBlocks(m_aConverted.data(), result.destinationUsed);
    auto used = static_cast<std::uint32_t>(result.sourceUsed);
    // PCM that was not converted moves to the front for the next call: if 4068 of 5000 bytes were
    // used, 932 remain. The ranges may overlap, hence memmove. At the end the buffer counts as
    // empty.
    std::memmove(m_aStaging.data(), m_aStaging.data() + used, m_cbStaged - used);
    m_cbStaged = final ? 0 : m_cbStaged - used;
    WriteBytes(m_aConverted.data(), static_cast<long>(result.destinationUsed));
}

// The peak as the peak scan of a normalisation finds it: whole 16-bit samples of what a
// reader delivers, a sample cut between two writes joined again.
void CAudioWaveFile::peakOfPcm(const std::uint8_t* bytes, std::size_t length)
{
    m_peak->bytes += static_cast<std::int64_t>(length);
    std::int32_t highest = 0, lowest = 0;
    std::size_t i = 0;
    // A write of 3 bytes scans one sample and keeps the third byte. If 5 bytes follow, the first
    // of them completes that sample and the other 4 are two more.
    if (m_nPeakHalf >= 0 && length > 0) {
        const std::uint8_t joined[2] = {static_cast<std::uint8_t>(m_nPeakHalf), bytes[0]};
        trackmend::widenPeak(joined, 2, highest, lowest);
        m_nPeakHalf = -1;
        i = 1;
    }
    // Tells whether this call saw a complete sample; a single byte on its own leaves the peak as
    // it was.
    const bool whole = i > 0 || length - i >= 2;
    trackmend::widenPeak(bytes + i, length - i, highest, lowest);
    if ((length - i) % 2 != 0)
        m_nPeakHalf = bytes[length - 1];
    if (whole)
        m_peak->peak = std::max({m_peak->peak, highest, -lowest});
}

// Decodes the finished blocks again, because coding changes the samples and the peak must be that
// of what a reader will get.
void CAudioWaveFile::peakOfBlocks(const std::uint8_t* blocks, std::size_t length)
{
    const std::size_t blockAlign = m_pFormat->blockAlign;
    const unsigned channels = m_pFormat->channels;
    const std::size_t samplesPerBlock = m_hStream->samplesPerBlock();
    m_peakScratch.resize(samplesPerBlock * channels);
    std::int32_t highest = 0, lowest = 0;
    bool any = false;
    // Takes whole blocks only; a shorter rest at the end is not measured.
    for (std::size_t at = 0; at + blockAlign <= length; at += blockAlign) {
        const std::size_t samples = trackmend::imaDecodeBlock(blocks + at, blockAlign, channels, m_peakScratch.data(),
                                                              samplesPerBlock) * channels;
        trackmend::widenPeak(m_peakScratch.data(), samples, highest, lowest);
        any = any || samples > 0;
        // Counts the decoded PCM, not the block: 2034 samples add 4068 bytes.
        m_peak->bytes += static_cast<std::int64_t>(samples * 2);
    }
    if (any)
        m_peak->peak = std::max({m_peak->peak, highest, -lowest});
}

void CAudioWaveFile::Write(const void* data, long length)
{
    if (!m_bWriting || data == nullptr || length <= 0)
        return;
    if (m_pFormat->formatTag == WaveFormat::tagPcm) {
        // Measured after writing, so bytes whose write failed do not enter the peak.
        WriteBytes(data, length);
        if (m_peak)
            peakOfPcm(static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(length));
        return;
    }
    if (!m_hStream)
        return;
    // Counts the PCM handed in, from which exitWrite works out the number of samples for the fact
    // chunk.
    m_nPcmGiven += static_cast<std::uint64_t>(length);
    const auto* in = static_cast<const std::uint8_t*>(data);
    while (length > 0) {
        // Takes what still fits: with 408 bytes free, a write of 1000 fills the buffer, has it
        // converted and puts the other 592 at the start of the next round.
        auto k = static_cast<std::uint32_t>(std::min<long>(length, m_cbStaging - m_cbStaged));
        std::memcpy(m_aStaging.data() + m_cbStaged, in, k);
        m_cbStaged += k;
        in += k;
        length -= k;
        if (m_cbStaged == m_cbStaging)
            convertStaged(false);
    }
}

void CAudioWaveFile::WriteBytes(const void* data, long count)
{
    if (!m_bWriting || data == nullptr || count <= 0)
        return;
    // Checked before writing, so that the file never grows past what its 32-bit size fields can
    // state. The limit is the largest such size plus the 8 bytes of the RIFF header.
    if (m_hFile->position() + count > kMaxRiffEnd)
        throwDiskFull(EFBIG);
    if (!m_hFile->write(data, static_cast<std::size_t>(count)))
        throwDiskFull(m_hFile->lastError());
}

// Completes the file in a fixed order: remaining audio, sample count, end of the data chunk, info
// list, end of the RIFF chunk. A failure on the way closes the file and is passed on to the
// caller.
void CAudioWaveFile::exitWrite()
{
    if (!m_bWriting)
        return;
    if (m_bWriteFailed) {
        // The failure has been reported; what reached the disk stays as it is.
        CloseFile();
        releaseStream();
        return;
    }
    try {
        // Must come while the data chunk is still open, since the last blocks belong to it.
        if (m_hStream)
            convertStaged(true);
        if (m_nFactOffset >= 0) {
            // Two bytes per sample and channel: 176400 bytes of stereo PCM are 44100 samples per
            // channel. A larger count than 32 bits can hold is stored as the highest value.
            const auto frames = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(m_nPcmGiven / (2u * std::max<unsigned>(m_pFormat->channels, 1)), 0xFFFFFFFFu));
            // Lowest byte first, as WAVE files store numbers: 44100 becomes 44 AC 00 00.
            const unsigned char count[4] = {static_cast<unsigned char>(frames), static_cast<unsigned char>(frames >> 8),
                                            static_cast<unsigned char>(frames >> 16),
                                            static_cast<unsigned char>(frames >> 24)};
            // The position is put back after the count is written, so that the closing steps go on
            // at the end of the audio.
            const std::int64_t end = m_hFile->position();
            if (!m_hFile->seek(m_nFactOffset) || !m_hFile->write(count, 4) || !m_hFile->seek(end))
                throwDiskFull(m_hFile->lastError());
        }
        if (!m_hFile->ascend(m_ckSub))
            throwDiskFull(m_hFile->lastError());
        // Placed after the audio and before the RIFF chunk is closed, so that the list lies inside
        // it.
        writeInfoList();
        if (!m_hFile->ascend(m_ckRiff))
            throwDiskFull(m_hFile->lastError());
        m_nFileSize = m_hFile->size();
        // Closed here rather than by CloseFile, which ignores the result: an error that shows only
        // on closing would otherwise be lost.
        if (!m_hFile->close())
            throwDiskFull(m_hFile->lastError());
    } catch (...) {
        CloseFile();
        releaseStream();
        throw;
    }
    CloseFile();
    releaseStream();
}

// The texts reach the file in exitWrite, so they must be set before it. initWrite does not clear
// them, and they stay for later files until set again.
void CAudioWaveFile::SetInfoText(std::string title, std::string artist)
{
    m_strInfoTitle = std::move(title);
    m_strInfoArtist = std::move(artist);
}

void CAudioWaveFile::writeInfoList()
{
    if (m_strInfoTitle.empty() && m_strInfoArtist.empty())
        return;
    struct Item { std::uint32_t id; const std::string* text; };
    const Item items[] = {{kInfoTitle, &m_strInfoTitle}, {kInfoArtist, &m_strInfoArtist}};
    // An upper bound for the space: 12 bytes for the list's id, size and form, and for each text 8
    // bytes of header, the text, its zero and a possible padding byte. A title "Song" alone gives
    // 12 + 8 + 4 + 2 = 26.
    std::int64_t bytes = 12;
    for (const Item& item : items)
        if (!item.text->empty())
            bytes += 8 + static_cast<std::int64_t>(std::min(item.text->size(), kMaxInfoText - 1) + 2);
    if (m_hFile->position() + bytes > kMaxRiffEnd)
        throwDiskFull(EFBIG);
    RiffChunk list;
    const std::uint8_t form[4] = {'I', 'N', 'F', 'O'};
    if (!m_hFile->createChunk(list, RiffFile::kList) || !m_hFile->write(form, 4))
        throwDiskFull(m_hFile->lastError());
    for (const Item& item : items) {
        if (item.text->empty())
            continue;
        // Zero-terminated; a text too long is cut on a character boundary.
        std::size_t length = std::min(item.text->size(), kMaxInfoText - 1);
        // Steps back only if the text was cut; one that fits has its full length and skips the
        // loop.
        while (length < item.text->size() && length > 0 &&
               (static_cast<unsigned char>((*item.text)[length]) & 0xC0) == 0x80)
            --length;
        const std::uint8_t zero = 0;
        RiffChunk chunk;
        if (!m_hFile->createChunk(chunk, item.id) || !m_hFile->write(item.text->data(), length) ||
            !m_hFile->write(&zero, 1) || !m_hFile->ascend(chunk))
            throwDiskFull(m_hFile->lastError());
    }
    if (!m_hFile->ascend(list))
        throwDiskFull(m_hFile->lastError());
}

void CAudioWaveFile::writeTextChunk(const std::string& text, std::int64_t at, std::uint32_t room)
{
    // Always fills the whole room, so the zeros behind a short text wipe out what is left of a
    // longer old one.
    auto bytes = textBytes(text, room);
    if (!m_hFile->seek(at) || !m_hFile->write(bytes.data(), bytes.size()))
        throwDiskFull(m_hFile->lastError());
}

void CAudioWaveFile::UpdateInformation()
{
    CloseFile();
    // Opened without reading the header, because readHeader would replace the new title and artist
    // in the members with the old ones from the file.
    if (!OpenFile(modeReadWrite))
        return;
    RiffFile& file = *m_hFile;
    RiffChunk riff;
    file.seek(0);
    if (!file.findRiff(riff, kWave)) {
        TRACE("void CAudioWaveFile::UpdateInformation(): %s\n", "error");
        CloseFile();
        return;
    }
    m_bWriting = true;   // a failure below is a write failure
    m_bWriteFailed = false;
    try {
        struct Text { std::uint32_t id; const std::string* text; };
        const Text texts[] = {{kTitle, &m_strTitle}, {kArtist, &m_strArtist}};
        std::vector<const Text*> missing;
        for (const Text& t : texts) {
            RiffChunk chunk;
            // Each search starts again at the first chunk, since the two texts may come in either
            // order.
            file.seek(riff.dataOffset + 4);
            if (file.findChunk(chunk, t.id, &riff)) {
                // An existing chunk keeps its size and the text is cut to fit, so that nothing
                // behind it has to move.
                auto room = static_cast<std::uint32_t>(std::min<std::int64_t>(
                    {std::int64_t(chunk.size), kTextChunkSize, chunk.limit - chunk.dataOffset}));
                writeTextChunk(*t.text, chunk.dataOffset, room);
            } else {
                missing.push_back(&t);
            }
        }
        if (!missing.empty()) {
            std::int64_t end = file.size();
            // Chunks start at even offsets, so a file of odd length gets a padding byte before the
            // new ones.
            if (end & 1) {
                std::uint8_t pad = 0;
                if (!file.seek(end) || !file.write(&pad, 1))
                    throwDiskFull(file.lastError());
                ++end;
            }
            // Checked for all missing chunks together, before the first is added; each takes 8
            // bytes of header and the fixed text size.
            if (end + std::int64_t(missing.size()) * (8 + kTextChunkSize) > kMaxRiffEnd)
                throwDiskFull(EFBIG);
            for (const Text* t : missing) {
                RiffChunk chunk;
                file.seek(file.size());
                if (!file.createChunk(chunk, t->id))
                    throwDiskFull(file.lastError());
                writeTextChunk(*t->text, chunk.dataOffset, kTextChunkSize);
                if (!file.ascend(chunk))
                    throwDiskFull(file.lastError());
            }
            // The chunks must lie inside the RIFF chunk, or no reader finds them.
            std::uint8_t field[4];
            // Counts from behind the 8-byte RIFF header: a file of 1008 bytes with the header at 0
            // gives 1000. The size field is the 4 bytes just before that point and is written
            // lowest byte first.
            auto riffSize = static_cast<std::uint32_t>(file.size() - riff.dataOffset);
            for (int i = 0; i < 4; ++i)
                field[i] = static_cast<std::uint8_t>((riffSize >> (8 * i)) & 0xFF);
            if (!file.seek(riff.dataOffset - 4) || !file.write(field, 4))
                throwDiskFull(file.lastError());
        }
        if (!file.close())
            throwDiskFull(file.lastError());
    } catch (...) {
        TRACE("void CAudioWaveFile::UpdateInformation(): %s\n", "error");
        CloseFile();
        throw;
    }
    TRACE("void CAudioWaveFile::UpdateInformation(): %s\n", "okay");
    // The file is already closed; this drops the handle and ends the writing state set above.
    CloseFile();
}
