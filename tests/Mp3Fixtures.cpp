/*
 * Produces a cached folder of small MP3 files, both regular and deliberately damaged, for tests to
 * read. make() generates tones with sox, encodes them with lame and derives the damaged files from
 * the bytes of one encoding. Mp3Fixtures::get runs it in a private folder, marks the result
 * complete and renames it into place, so that later processes find the marker and skip the
 * encoding.
 */
#include "Mp3Fixtures.h"

#include <filesystem>
#include <memory>
#include <unistd.h>
#include <vector>

#include "TestSupport.h"
#include "check/MpegFrames.h"

namespace trackmend::test {

namespace {

// `d` must end in a slash, since file names are appended to it directly. False means a sox or lame
// command failed, and the caller then discards the folder.
bool make(const std::string& d)
{
    auto sh = [](const std::string& command) { return runCommand(command + " >/dev/null 2>&1") == 0; };
    auto tone = [&](const char* name, int rate, int channels, int seconds) {
        return sh("sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 " + d + name +
                  " synth " + std::to_string(seconds) + " sine 440 sine 660 vol 0.4");
    };
    if (!(tone("tone44.wav", 44100, 2, 2) && tone("s48.wav", 48000, 2, 2) && tone("s32.wav", 32000, 2, 2) &&
          tone("s22.wav", 22050, 1, 2) && tone("s24.wav", 24000, 2, 2) && tone("s16.wav", 16000, 1, 2) &&
          tone("m44.wav", 44100, 1, 2) && tone("long44.wav", 44100, 2, 12)))
        return false;
    // A "cover picture" full of byte pairs that look like frame headers.
    std::vector<unsigned char> cover = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0};
    for (int i = 0; i < 3000; ++i) {
        cover.push_back(0xFF);
        // The second byte runs through 0xF0 to 0xFF, so the sync bits are set each time while
        // version, layer and protection bits vary: i = 5 gives FF F5 23.
        cover.push_back(static_cast<unsigned char>(0xF0 | (i & 0x0F)));
        cover.push_back(static_cast<unsigned char>(i * 7));
    }
    cover.push_back(0xFF);
    cover.push_back(0xD9);
    writeFile(d + "cover.jpg", cover);
    const std::string lame = "lame --quiet --noreplaygain ";
    if (!(sh(lame + "-b 128 " + d + "tone44.wav " + d + "cbr44.mp3") &&
          sh(lame + "-b 128 " + d + "s48.wav " + d + "cbr48.mp3") &&
          sh(lame + "-b 128 " + d + "s32.wav " + d + "cbr32.mp3") &&
          sh(lame + "-b 64 " + d + "s22.wav " + d + "lsf22.mp3") &&
          sh(lame + "-b 64 " + d + "s24.wav " + d + "lsf24.mp3") &&
          sh(lame + "-b 32 " + d + "s16.wav " + d + "lsf16.mp3") &&
          sh(lame + "-b 96 -m m " + d + "m44.wav " + d + "mono.mp3") &&
          sh(lame + "-V9 --resample 44.1 " + d + "long44.wav " + d + "vbr.mp3") &&
          sh(lame + "-b 128 --ti " + d + "cover.jpg --tt Title --ta Artist --id3v2-only " + d + "tone44.wav " + d +
             "id3v2.mp3") &&
          sh(lame + "-b 128 --tt Title --ta Artist --id3v1-only " + d + "tone44.wav " + d + "id3v1.mp3")))
        return false;
    auto whole = readFile(d + "cbr44.mp3");
    // Two seconds at 128 kbit/s are about 32000 bytes, so 20000 lies inside the audio; a shorter
    // tone or lower rate could put this iterator past the end.
    writeFile(d + "truncated.mp3", std::vector<unsigned char>(whole.begin(), whole.begin() + 20000));
    auto junk = std::vector<unsigned char>(whole.begin(), whole.begin() + 20000);
    // Puts 40 * 4 = 160 bytes between two parts of the stream. Each group has the sync bits but no
    // usable rate, so a reader has to search on to reach the audio behind.
    for (int i = 0; i < 40; ++i)
        append(junk, {0xFF, 0xFB, 0x9C, 0x00});  // reserved sampling frequency
    junk.insert(junk.end(), whole.begin() + 20000, whole.end());
    writeFile(d + "junk.mp3", junk);
    writeFile(d + "text.mp3", {'h', 'e', 'l', 'l', 'o', '\n'});
    // Removes the inputs that tests are not offered; tone44.wav stays because it is the source to
    // compare with.
    sh("cd " + d + " && rm -f s48.wav s32.wav s22.wav s24.wav s16.wav m44.wav long44.wav cover.jpg");
    return true;
}

}  // namespace

const Mp3Fixtures* Mp3Fixtures::get()
{
    // Made once per build folder: every test runs in a process of its own, and encoding
    // the files takes a while. A finished set is moved into place in one step.
    static std::unique_ptr<Mp3Fixtures> fixtures;
    static bool tried = false;
    if (!tried) {
        tried = true;
        const std::string dir = std::string(TRACKMEND_BINARY_DIR) + "/test-fixtures-mp3";
        // The programs are needed only to make the set; one that is already complete is used
        // without them.
        if (!std::filesystem::exists(dir + "/complete") && haveProgram("lame") && haveProgram("sox")) {
            const std::string work = dir + ".tmp" + std::to_string(::getpid());
            std::filesystem::create_directories(work);
            if (make(work + "/")) {
                writeFile(work + "/complete", {});
                std::error_code ec;
                // Fails without harm when another process was first with a full folder; the marker
                // check below then finds that set.
                std::filesystem::rename(work, dir, ec);
            }
            std::error_code ec;
            // Does nothing after a successful rename, and otherwise clears what a failed or late
            // attempt left.
            std::filesystem::remove_all(work, ec);
        }
        if (std::filesystem::exists(dir + "/complete")) {
            fixtures = std::make_unique<Mp3Fixtures>();
            fixtures->m_dir = dir;
        }
    }
    return fixtures.get();
}

}  // namespace trackmend::test
