#pragma once

// A settings file's content held as its lines, for reading and editing many
// keys and sections at once: parsing is done once, a section is found through
// an index, and an edit touches only its section's lines, so that the state
// of a thousand records costs one pass over the file, not one per key.
//
// The format's rules are those of IniFile.h: "[section]" headers, "key=value"
// lines, names matched without regard to ASCII case (the two bytes of a GBK
// character exactly), blanks around names and values not part of them, the
// first of two equal sections or keys counts, comments (';', '#'), lines
// before the first section and lines without '=' are kept as they are. Every
// byte of a line that no edit touches is written back unchanged.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "text/TextCodec.h"

namespace corvane::settings {

class IniDocument {
public:
    IniDocument() = default;
    explicit IniDocument(std::string_view content);

    // The value of key in section (blanks around it removed, cut at a NUL
    // byte and to kMaxItemBytes); empty when either is missing.
    [[nodiscard]] text::Text Get(std::string_view section, std::string_view key) const;
    // Whether the section holds the key (an empty value counts).
    [[nodiscard]] bool Has(std::string_view section, std::string_view key) const;
    [[nodiscard]] bool HasSection(std::string_view section) const;
    // The names of the sections, in file order, each name once (its first
    // section), as spelled in the file.
    [[nodiscard]] std::vector<text::Text> SectionNames() const;
    // Calls `visit` with every key name of every section (the preamble has
    // none), in file order.
    void ForEachKeyName(const std::function<void(std::string_view)>& visit) const;

    // Sets key=value in section: the first such key's value is replaced (its
    // spelling kept); a missing key is added after the section's last
    // non-blank line, a missing section at the end. New lines take the file's
    // own line end (that of its first line; CR LF for a new file). False,
    // with nothing changed, for a name or value that would change the file's
    // shape (see IniFile.h).
    [[nodiscard]] bool Set(std::string_view section, std::string_view key, std::string_view value);
    // Removes the first section of that name with all its lines up to the
    // next section header; false when there is none.
    bool RemoveSection(std::string_view section);

    // The whole content, edits included.
    [[nodiscard]] std::string Content() const;

    // Why Set refuses these names and this value: a short text without the
    // value, empty when it would not.
    static std::string RefusalReason(std::string_view section, std::string_view key,
                                     std::string_view value);

private:
    enum class LineKind { kOther, kSection, kKey };
    struct Line {
        std::string text;  // without the line end
        std::string end;   // what followed the text: "\r\n", "\n", a lone "\r" or nothing
        LineKind kind = LineKind::kOther;
        std::size_t nameBegin = 0, nameSize = 0;  // the trimmed name within text
        std::size_t equals = 0;                   // offset of '=' in a key line
        std::string_view Name() const { return std::string_view(text).substr(nameBegin, nameSize); }
    };
    struct Section {
        Line header;
        std::vector<Line> lines;
        bool removed = false;
    };

    static Line ParseLine(std::string_view body, std::string_view end);
    const Section* Find(std::string_view section) const;
    Section* Find(std::string_view section);
    // The index of the section's first line holding key, or npos.
    static std::size_t KeyIndex(const Section& section, std::string_view key);
    void Reindex();
    Line* LastLine();

    std::vector<Line> preamble_;
    std::vector<Section> sections_;
    // Case-folded name -> index of the first section of that name.
    std::unordered_map<std::string, std::size_t> index_;
    std::string eol_ = "\r\n";
};

// `s` with the ASCII letters outside GBK characters in lower case: two texts
// fold alike exactly when EqualsNoCaseGbk holds for them.
std::string FoldGbkCase(std::string_view s);

}  // namespace corvane::settings
