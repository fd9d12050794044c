/*
 * Tests IniDocument, an INI text parsed once, edited in memory and rendered back by Content(). The
 * main test replays each edit sequence two ways. One way keeps a single document across all edits.
 * The other applies each edit to the text the previous one left, with RemoveSection on a fresh
 * parse or SetItem on the raw string. The two texts must match after every step. Other tests check
 * which lines a removed section takes and that names fold ASCII case. They also check that
 * FoldGbkCase agrees with EqualsNoCaseGbk.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "settings/IniDocument.h"
#include "settings/IniFile.h"
#include "text/Bytes.h"
#include "text/TextCodec.h"

using namespace corvane::settings;
using corvane::text::Utf8ToGbk;

namespace {

// One edit of a sequence: a key to set, or (key empty) a section to remove.
struct Edit {
    // An empty key marks a section removal, and the value is then unused.
    std::string section, key, value;
};

struct EditCase {
    const char* name;
    std::string content;
    std::vector<Edit> edits;
};

// Many edits on one parsed document end where the same edits, each on the
// file as the one before left it, end: the document's bookkeeping of lines,
// line ends and sections holds over a sequence.
TEST(IniDocumentTest, ASequenceOfEditsEndsAsOneEditAtATimeDoes) {
    // Cases cover an empty file, a missing or lone-CR final line end, and comments and blank lines
    // between sections. They also cover repeated section names and GBK names whose trail byte is
    // an ASCII letter.
    const EditCase cases[] = {
        {"new file, several sections",
         "",
         {{"Config", "IP", "1.2.3.4"}, {"a", "k", "1"}, {"Config", "x", "2"}, {"a", "k", "3"}}},
        {"lf file without a last line end",
         "[Config]\nIP=old",
         {{"Config", "n", "1"}, {"Other", "k", "v"}, {"Config", "m", "2"}}},
        {"a lone CR at the end", "[Config]\r\nIP=old\r", {{"Config", "n", "1"}, {"B", "k", "v"}}},
        {"blank lines and comments stay below the new keys",
         "; top\r\n[Config]\r\na=1\r\n\r\n; about B\r\n[B]\r\nb=1\r\n\r\n",
         {{"Config", "c", "3"}, {"B", "d", "4"}, {"Config", "a", ""}, {"B", "b", "x"}}},
        {"remove then add a section of the same name",
         "[A]\r\nk=1\r\n[B]\r\nk=2\r\n[A]\r\nk=3\r\n",
         {{"A", "", ""}, {"A", "k", "4"}, {"A", "", ""}, {"A", "j", "5"}, {"B", "", ""}}},
        {"removing the last section leaves a line end to append after",
         "[A]\nk=1\n[B]\nk=2",
         {{"B", "", ""}, {"C", "k", "3"}}},
        {"names in other cases and GBK names",
         "[CONFIG]\nip = 1\n[\x81\x41]\nk=1\n",
         {{"config", "IP", "2"}, {"\x81\x61", "k", "new section"}, {"\x81\x41", "K", "3"}}},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Parsed once, so its records of lines, line ends and sections must stay right through
        // every edit below.
        IniDocument document(c.content);
        std::string oneByOne = c.content;
        for (const Edit& edit : c.edits) {
            if (edit.key.empty()) {
                const bool removed = document.RemoveSection(edit.section);
                // A fresh parse of the previous text is the reference, and its true or false
                // result must agree as well.
                IniDocument single(oneByOne);
                EXPECT_EQ(single.RemoveSection(edit.section), removed);
                oneByOne = single.Content();
            } else {
                ASSERT_TRUE(document.Set(edit.section, edit.key, edit.value));
                // SetItem edits the raw string in place and serves as the reference for Set.
                ASSERT_TRUE(SetItem(oneByOne, edit.section, edit.key, edit.value));
            }
            EXPECT_EQ(document.Content(), oneByOne);
        }
    }
}

TEST(IniDocumentTest, RemovingASectionTakesItsLinesUpToTheNextHeaderOnly) {
    // Names fold case, so "[a]" repeats A; SectionNames gives each name once, in its first
    // spelling, hence A and B.
    IniDocument document("pre\n[A]\nk=1\n; note\n\n[B]\nk=2\n[a]\nk=3\n");
    EXPECT_EQ(document.SectionNames(), (std::vector<std::string>{"A", "B"}));
    // Only the first matching section goes, from its header up to [B], with its comment and blank
    // line; "pre" above it stays.
    EXPECT_TRUE(document.RemoveSection("a"));
    EXPECT_EQ(document.Content(), "pre\n[B]\nk=2\n[a]\nk=3\n");
    // The second [a] is now the one that counts.
    EXPECT_EQ(document.Get("A", "k"), "3");
    EXPECT_EQ(document.SectionNames(), (std::vector<std::string>{"B", "a"}));
    EXPECT_FALSE(document.RemoveSection("missing"));
}

TEST(IniDocumentTest, HasTellsAnEmptyValueFromAMissingKey) {
    // [B] has no keys, so HasSection finds it while Has finds no key in it.
    const IniDocument document("[A]\nempty=\n[B]\n");
    EXPECT_TRUE(document.Has("a", "EMPTY"));
    EXPECT_FALSE(document.Has("A", "missing"));
    EXPECT_FALSE(document.Has("B", "empty"));
    EXPECT_TRUE(document.HasSection("b"));
    EXPECT_FALSE(document.HasSection("C"));
}

TEST(IniDocumentTest, FoldingMatchesTheSettingsFilesOwnComparison) {
    // ASCII letter case folds, but a GBK pair that differs only in a trail byte's case must not. A
    // lone lead byte at the end and unequal lengths test the edges.
    const std::pair<std::string, std::string> pairs[] = {
        {"Config", "CONFIG"},
        {"\x81\x41", "\x81\x61"},
        {Utf8ToGbk("记录2"), Utf8ToGbk("记录2")},
        {"a\x81", "A\x81"},
        {"ab", "abc"},
    };
    for (const auto& [a, b] : pairs) {
        // Folding both strings and then comparing must give the same answer as the direct no-case
        // comparison.
        EXPECT_EQ(FoldGbkCase(a) == FoldGbkCase(b), corvane::text::EqualsNoCaseGbk(a, b))
            << a << " / " << b;
    }
}

}  // namespace
