/*
 * Checks the texts of both languages by walking the numbers stringIds gives and asking loadString
 * for each, then the filling of placeholders and the choice of language. loadString hands out a
 * reference, and a number without a text gives an empty string, which is why the tests can look
 * for gaps with empty(). The last test changes the locale variables of the whole process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/StringTable.h"

using namespace trackmend;

TEST(StringTable, EveryNumberHasBothTexts)
{
    auto english = stringIds(Language::English);
    auto german = stringIds(Language::German);
    EXPECT_EQ(english, german);
    for (int id : english) {
        EXPECT_FALSE(loadString(id, Language::English).empty()) << id;
        EXPECT_FALSE(loadString(id, Language::German).empty()) << id;
    }
}

TEST(StringTable, TextsStandAsTheyAre)
{
    EXPECT_EQ(loadString(61211, Language::English), "        ===> File OK! %s");
    EXPECT_EQ(loadString(61226, Language::German),
              "Analyse beendet. Es wurden defekte Dateien gefunden.\nMöchten Sie diese ins WAV-Format konvertieren?");
    EXPECT_EQ(loadString(61232, Language::German), "Prüfen");
    EXPECT_EQ(loadString(1, Language::English), "");
}

// Texts are unescaped when first asked for; threads asking at once all get the one text,
// and it stays where it is.
TEST(StringTable, ThreadsAskingAtOnceGetTheSameText)
{
    for (Language language : {Language::English, Language::German}) {
        const std::vector<int> ids = stringIds(language);
        // Sized before the threads start, with one list for each, so the references stay valid and
        // the lists need no lock.
        std::vector<std::vector<const std::string*>> seen(6);
        std::vector<std::thread> threads;
        for (auto& texts : seen)
            threads.emplace_back([&texts, &ids, language] {
                for (int id : ids)
                    texts.push_back(&loadString(id, language));
            });
        for (auto& thread : threads)
            thread.join();
        // Addresses are compared, not contents: a second copy of an equal text would fail.
        for (std::size_t i = 0; i < ids.size(); ++i)
            for (const auto& texts : seen)
                EXPECT_EQ(texts[i], &loadString(ids[i], language)) << ids[i];
    }
}

// A doubled full stop ("gefunden. .", "konvertieren..") is a typo; an ellipsis is not.
TEST(StringTable, NoTextEndsASentenceTwice)
{
    for (Language language : {Language::English, Language::German})
        for (int id : stringIds(language)) {
            const std::string& text = loadString(id, language);
            for (std::size_t at = text.find('.'); at != std::string::npos; at = text.find('.', at + 1)) {
                std::size_t next = text.find_first_not_of(' ', at + 1);
                bool ellipsis = text.compare(at, 3, "...") == 0 || (at > 0 && text[at - 1] == '.');
                if (ellipsis) {
                    // Goes to the last stop of the run. A run at the text's end gives npos - 1, so
                    // the next search starts at npos and ends the loop.
                    at = text.find_first_not_of('.', at) - 1;
                    continue;
                }
                // "a. ." fails, as next finds the second stop behind the blank; "a. ..." passes,
                // as an ellipsis may follow a sentence.
                EXPECT_FALSE(next != std::string::npos && text[next] == '.' && text.compare(next, 3, "...") != 0)
                    << id << ": " << text;
            }
        }
}

TEST(StringTable, FormatFillsPlaceholdersInOrder)
{
    EXPECT_EQ(formatString("a %s b %s c", {"1", "2"}), "a 1 b 2 c");
    EXPECT_EQ(formatString("FILE CORRUPT!!! %s Please", {""}), "FILE CORRUPT!!!  Please");
    EXPECT_EQ(formatString("100%% %s", {"x"}), "100% x");
    // A placeholder with no argument left becomes empty.
    EXPECT_EQ(formatString("%s", {}), "");
}

TEST(StringTable, LanguageFromEnvironment)
{
    struct Case { const char* lcAll; const char* lcMessages; const char* lang; Language expected; };
    // Row three passes over the empty LC_ALL and lets LC_MESSAGES win over LANG; in row four C is
    // a value, so the German in LANG is not reached.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, Language::English},
        {nullptr, nullptr, "de_DE.UTF-8", Language::German},
        {"", "de_AT", "en_US", Language::German},
        {"C", nullptr, "de_DE", Language::English},
        {"de_CH.UTF-8", nullptr, nullptr, Language::German},
        {nullptr, nullptr, "fr_FR", Language::English},
    };
    auto set = [](const char* name, const char* value) {
        if (value == nullptr)
            unsetenv(name);
        else
            setenv(name, value, 1);
    };
    // All three variables are set or cleared for each case, so nothing is carried over from the
    // case before or from the caller's environment.
    for (const auto& c : cases) {
        set("LC_ALL", c.lcAll);
        set("LC_MESSAGES", c.lcMessages);
        set("LANG", c.lang);
        EXPECT_EQ(languageFromEnvironment(), c.expected) << (c.lang ? c.lang : "-");
    }
    setenv("LC_ALL", "C", 1);
    EXPECT_EQ(parseLanguage("de"), Language::German);
    EXPECT_EQ(parseLanguage("fr"), std::nullopt);
}
