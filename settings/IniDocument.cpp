/*
 * Splits content into Line records, each keeping its text and the exact line end that followed it,
 * and groups them into a preamble and Section entries. Content writes them back by joining them in
 * order. ParseLine records whether a line is a header or a key and where its trimmed name lies
 * within the text, so lookups compare names without parsing the line again. index_ maps a folded
 * section name to the first live section of that name. The constructor and RemoveSection rebuild
 * it through Reindex, and Set adds to it, so any path that adds or removes a section must keep it
 * in step. Removed sections stay in sections_ with a flag, and every reader skips them.
 */
#include "settings/IniDocument.h"

#include "settings/IniFile.h"
#include "text/Bytes.h"

namespace corvane::settings {
namespace {

bool HasAny(std::string_view s, std::string_view bytes) {
    return s.find_first_of(bytes) != std::string_view::npos;
}

// Built with an explicit length so that the NUL byte is part of the set, since a plain literal
// would stop before it. A NUL in a value is refused because Get cuts a value at its first NUL.
const std::string_view kLineBreaks("\r\n\0", 3);

// Refuses a name that would not read back the same once written as "[name]": a ']' inside it would
// end the header early.
bool ValidSection(std::string_view section) {
    return !section.empty() && !HasAny(section, kLineBreaks) && !HasAny(section, "[]");
}

// A key written as "key=value" must parse back as the same key line. An '=' inside it would split
// the line elsewhere, and a leading '[', ';' or '#' would make ParseLine take the line for a
// header or a comment.
bool ValidKey(std::string_view key) {
    return !key.empty() && !HasAny(key, kLineBreaks) && !HasAny(key, "=") && key.front() != '[' &&
           key.front() != ';' && key.front() != '#';
}

bool Blank(std::string_view line) { return text::TrimBlanks(line).empty(); }

}  // namespace

std::string FoldGbkCase(std::string_view s) {
    std::string folded(s);
    // A lead byte with a byte after it is taken as a two-byte character and both bytes are
    // skipped, so a trail byte in the ASCII letter range, such as 0x41, is not lower-cased. A lead
    // byte in the last position goes to AsciiLower alone.
    for (std::size_t i = 0; i < folded.size(); ++i) {
        if (text::IsGbkLead(folded[i]) && i + 1 < folded.size()) {
            ++i;  // a GBK character: both bytes stay as they are
        } else {
            folded[i] = text::AsciiLower(folded[i]);
        }
    }
    return folded;
}

// Name offsets are taken against body but applied to line.text, a copy holding the same bytes.
// They stay valid as long as nothing before the name is edited, and Set only changes bytes after
// '='.
IniDocument::Line IniDocument::ParseLine(std::string_view body, std::string_view end) {
    Line line;
    line.text = std::string(body);
    line.end = std::string(end);
    const std::string_view trimmed = text::TrimBlanks(body);
    const auto nameAt = [&](std::string_view name) {
        line.nameBegin = static_cast<std::size_t>(name.data() - body.data());
        line.nameSize = name.size();
    };
    if (!trimmed.empty() && trimmed.front() == '[') {
        // A '[' line without a ']' stays kOther, neither header nor key, so the lines under it
        // remain in the previous section.
        const std::size_t close = trimmed.find(']');
        if (close != std::string_view::npos) {
            line.kind = LineKind::kSection;
            nameAt(text::TrimBlanks(trimmed.substr(1, close - 1)));
        }
    } else if (!trimmed.empty() && trimmed.front() != ';' && trimmed.front() != '#') {
        // The '=' is searched for in the untrimmed body so that equals is an offset into text. The
        // first '=' splits the line, so "a=b=c" has key "a" and value "b=c".
        const std::size_t eq = body.find('=');
        if (eq != std::string_view::npos && !text::TrimBlanks(body.substr(0, eq)).empty()) {
            line.kind = LineKind::kKey;
            nameAt(text::TrimBlanks(body.substr(0, eq)));
            line.equals = eq;
        }
    }
    return line;
}

IniDocument::IniDocument(std::string_view content) {
    // The line end of the first line decides eol_ for every line Set adds: "a\r\nb\n" gives CR LF,
    // and content with no LF keeps the default CR LF.
    const std::size_t firstLf = content.find('\n');
    if (firstLf != std::string_view::npos) {
        eol_ = (firstLf > 0 && content[firstLf - 1] == '\r') ? "\r\n" : "\n";
    }
    std::size_t pos = 0;
    while (pos < content.size()) {
        const std::size_t lf = content.find('\n', pos);
        const std::size_t next = lf == std::string_view::npos ? content.size() : lf + 1;
        std::size_t end = lf == std::string_view::npos ? content.size() : lf;
        // A CR just before the LF, or at the very end of the content, goes into end rather than
        // text, so values never carry it. A CR anywhere else stays in text.
        if (end > pos && content[end - 1] == '\r') --end;
        Line line = ParseLine(content.substr(pos, end - pos), content.substr(end, next - end));
        if (line.kind == LineKind::kSection) {
            sections_.push_back(Section{std::move(line), {}, false});
        } else if (sections_.empty()) {
            preamble_.push_back(std::move(line));
        } else {
            sections_.back().lines.push_back(std::move(line));
        }
        pos = next;
    }
    Reindex();
}

// try_emplace keeps the earliest index for each folded name, which is how the first of two equal
// sections wins. Removed sections are left out, so a later section of the same name takes over.
void IniDocument::Reindex() {
    index_.clear();
    for (std::size_t i = 0; i < sections_.size(); ++i) {
        if (!sections_[i].removed) index_.try_emplace(FoldGbkCase(sections_[i].header.Name()), i);
    }
}

const IniDocument::Section* IniDocument::Find(std::string_view section) const {
    // Blanks around the asked name are ignored, and an empty name never matches, so a header "[ ]"
    // can never be found.
    section = text::TrimBlanks(section);
    if (section.empty()) return nullptr;
    const auto found = index_.find(FoldGbkCase(section));
    return found == index_.end() ? nullptr : &sections_[found->second];
}

IniDocument::Section* IniDocument::Find(std::string_view section) {
    return const_cast<Section*>(std::as_const(*this).Find(section));
}

// Linear in the section's lines. The first matching key wins, and a later duplicate is never read
// or changed.
std::size_t IniDocument::KeyIndex(const Section& section, std::string_view key) {
    key = text::TrimBlanks(key);
    if (key.empty()) return std::string::npos;
    for (std::size_t i = 0; i < section.lines.size(); ++i) {
        const Line& line = section.lines[i];
        if (line.kind == LineKind::kKey && text::EqualsNoCaseGbk(line.Name(), key)) return i;
    }
    return std::string::npos;
}

text::Text IniDocument::Get(std::string_view section, std::string_view key) const {
    const Section* found = Find(section);
    const std::size_t at = found ? KeyIndex(*found, key) : std::string::npos;
    if (at == std::string::npos) return {};
    const Line& line = found->lines[at];
    // Reads from just after the recorded '='. For "host = a.b \0x" the value is " a.b \0x", which
    // is cut at the NUL to " a.b " and then trimmed to "a.b".
    std::string_view value = std::string_view(line.text).substr(line.equals + 1);
    const std::size_t nul = value.find('\0');
    if (nul != std::string_view::npos) value = value.substr(0, nul);
    value = text::TrimBlanks(value);
    if (value.size() > kMaxItemBytes) value = value.substr(0, kMaxItemBytes);
    return text::Text(value);
}

bool IniDocument::Has(std::string_view section, std::string_view key) const {
    const Section* found = Find(section);
    return found && KeyIndex(*found, key) != std::string::npos;
}

bool IniDocument::HasSection(std::string_view section) const { return Find(section) != nullptr; }

// A section is listed only when the index points at it, so a second "[A]" or "[a]" adds no name.
std::vector<text::Text> IniDocument::SectionNames() const {
    std::vector<text::Text> names;
    for (std::size_t i = 0; i < sections_.size(); ++i) {
        if (sections_[i].removed) continue;
        const auto first = index_.find(FoldGbkCase(sections_[i].header.Name()));
        if (first != index_.end() && first->second == i) {
            names.emplace_back(sections_[i].header.Name());
        }
    }
    return names;
}

void IniDocument::ForEachKeyName(const std::function<void(std::string_view)>& visit) const {
    for (const Section& section : sections_) {
        if (section.removed) continue;
        for (const Line& line : section.lines) {
            if (line.kind == LineKind::kKey) visit(line.Name());
        }
    }
}

// Finds the line that ends the written content, so that text appended after it starts on a new
// line. That is the last line of the last live section, or its header when the section has no
// lines, or else the preamble's last line; it is null for empty content.
IniDocument::Line* IniDocument::LastLine() {
    for (auto it = sections_.rbegin(); it != sections_.rend(); ++it) {
        if (it->removed) continue;
        return it->lines.empty() ? &it->header : &it->lines.back();
    }
    return preamble_.empty() ? nullptr : &preamble_.back();
}

bool IniDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
    section = text::TrimBlanks(section);
    key = text::TrimBlanks(key);
    if (!ValidSection(section) || !ValidKey(key) || HasAny(value, kLineBreaks)) return false;

    const std::string keyText = std::string(key) + "=" + std::string(value);
    Section* found = Find(section);
    if (found) {
        if (const std::size_t at = KeyIndex(*found, key); at != std::string::npos) {
            // The file's spelling of the key and what stands before '=' stay.
            Line& line = found->lines[at];
            // Everything after '=' is replaced, blanks included, so "key = old" becomes "key
            // =new". The name offsets and equals stay valid because they lie before the change.
            line.text.replace(line.equals + 1, std::string::npos, value);
            return true;
        }
        // After the section's last non-blank line, or right after its header.
        std::size_t after = 0;  // lines of the body that stay before the new one
        // Scanning from the end finds the last non-blank line. With lines "a=1", "", "" the new
        // key goes in at position 1, and the blank lines stay between it and the next header.
        for (std::size_t i = found->lines.size(); i > 0; --i) {
            if (!Blank(found->lines[i - 1].text)) {
                after = i;
                break;
            }
        }
        Line& last = after == 0 ? found->header : found->lines[after - 1];
        // The line before the insertion may be the file's last line with no line end; without one
        // added, the new key would be joined onto it.
        if (last.end.empty() || last.end.back() != '\n') last.end += eol_;
        found->lines.insert(found->lines.begin() + static_cast<std::ptrdiff_t>(after),
                            ParseLine(keyText, eol_));
        return true;
    }

    // The same as above for a new section: the file's last line gets a line end before the header
    // is appended.
    if (Line* last = LastLine(); last && (last->end.empty() || last->end.back() != '\n')) {
        last->end += eol_;
    }
    Section added{ParseLine("[" + std::string(section) + "]", eol_), {}, false};
    added.lines.push_back(ParseLine(keyText, eol_));
    sections_.push_back(std::move(added));
    // Find has just failed for this folded name, so try_emplace adds the new index. Existing
    // indices do not move, so no Reindex is needed.
    index_.try_emplace(FoldGbkCase(section), sections_.size() - 1);
    return true;
}

// Only the first live section of that name is removed; its header stays in sections_ but is no
// longer written. Reindex lets a later section of the same name become the one found.
bool IniDocument::RemoveSection(std::string_view section) {
    Section* found = Find(section);
    if (!found) return false;
    found->removed = true;
    found->lines.clear();
    Reindex();
    return true;
}

// Unedited lines are written with their original text and end, so a document read and written
// without edits comes out byte for byte the same.
std::string IniDocument::Content() const {
    std::string content;
    const auto put = [&content](const Line& line) {
        content += line.text;
        content += line.end;
    };
    for (const Line& line : preamble_) put(line);
    for (const Section& section : sections_) {
        if (section.removed) continue;
        put(section.header);
        for (const Line& line : section.lines) put(line);
    }
    return content;
}

// Runs Set's checks in Set's order and trims the names as Set does, so it returns text exactly
// when Set would return false. The value is never quoted.
std::string IniDocument::RefusalReason(std::string_view section, std::string_view key,
                                       std::string_view value) {
    if (!ValidSection(text::TrimBlanks(section))) return "invalid section name";
    if (!ValidKey(text::TrimBlanks(key))) return "invalid key name";
    if (HasAny(value, kLineBreaks)) return "value holds a line end or NUL";
    return {};
}

}  // namespace corvane::settings
