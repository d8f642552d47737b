// The manifest's TOML, read with toml++ (header-only: this is the one file
// that includes it).
#include "packs/manifest.h"

#include "core/cp437.h"

#include <algorithm>
#include <initializer_list>

#include <toml++/toml.h>

namespace appgen::packs {
namespace {

int LineOf(const toml::source_region& region) { return static_cast<int>(region.begin.line); }

// toml++ 3.3.0 reaches __builtin_unreachable() (undefined behaviour) when it
// asks whether a character outside a string or comment is whitespace, for
// characters such as U+00A1-U+0499: any such character in the wrong place
// of a manifest would do it. So the parser is handed the manifest with every
// character past ASCII stood in for by one of plane 15's private use (which
// that check passes over), the same character for the same stand-in; the
// values read are given back their own characters. Lines and the TOML's
// validity are the same both ways (TOML takes any character in a string or a
// comment and none past ASCII elsewhere).
class StandIns {
public:
    static constexpr char32_t kFirst = 0xF0000;
    // Plane 15's private use runs from U+F0000 to U+FFFFD, which is 0xFFFE characters. The last
    // two code points of the plane are noncharacters, so the range must not grow past this.
    static constexpr std::size_t kMost = 0xFFFE;

    // The text for the parser; nothing when it has more distinct characters
    // past ASCII than there are stand-ins.
    std::optional<std::string> Hide(std::string_view text) {
        std::string out;
        // Only a starting guess: a two-byte character grows to four bytes, so a text full of them
        // can outgrow this and the string then reallocates.
        out.reserve(text.size() + text.size() / 2);
        std::size_t at = 0;
        while (at < text.size()) {
            char32_t cp = 0;
            // ASCII skips the decoder. Both ASCII and undecodable bytes come out as n == 0 and are
            // copied one byte at a time, so the loop always advances.
            const std::size_t n = static_cast<unsigned char>(text[at]) < 0x80 ? 0 : DecodeUtf8(text, at, cp);
            if (n == 0) {
                out += text[at++];  // ASCII, or bytes that are not UTF-8: the parser says so
                continue;
            }
            auto found = std::find(originals_.begin(), originals_.end(), cp);
            if (found == originals_.end()) {
                // Tested only when a new character turns up, so a text with exactly kMost distinct
                // ones still passes.
                if (originals_.size() == kMost) return std::nullopt;
                originals_.push_back(cp);
                // push_back may reallocate the vector, so the iterator has to be taken afresh.
                found = originals_.end() - 1;
            }
            char bytes[4];
            out.append(bytes, static_cast<std::size_t>(EncodeUtf8(kFirst + static_cast<char32_t>(found - originals_.begin()), bytes)));
            at += n;
        }
        return out;
    }

    // A value read from the parser with its own characters back.
    std::string Restore(std::string_view text) const {
        // Works only on the object whose Hide made the parsed text, because the numbers mean
        // nothing without that originals_ list.
        std::string out;
        std::size_t at = 0;
        while (at < text.size()) {
            char32_t cp = 0;
            const std::size_t n = static_cast<unsigned char>(text[at]) < 0x80 ? 0 : DecodeUtf8(text, at, cp);
            if (n == 0) {
                out += text[at++];
                continue;
            }
            if (cp >= kFirst && cp - kFirst < originals_.size()) cp = originals_[cp - kFirst];
            char bytes[4];
            out.append(bytes, static_cast<std::size_t>(EncodeUtf8(cp, bytes)));
            at += n;
        }
        return out;
    }

private:
    std::vector<char32_t> originals_;
};

Failure Fault(int line, std::string why) { return Failure{ManifestPlace(line), std::move(why), Cause::kBadData}; }

// One table's keys, checked against those it may hold and read by name.
class TableReader {
public:
    TableReader(const toml::table& table, std::string name, std::vector<Failure>& faults, const StandIns& stand_ins,
                std::initializer_list<std::string_view> known)
        : table_(table), name_(std::move(name)), faults_(faults), stand_ins_(stand_ins) {
        for (auto&& [key, node] : table_) {
            // The known keys are ASCII, which Hide leaves alone, so the parser's form of the key
            // can be compared directly. Only the message needs the original characters.
            if (std::find(known.begin(), known.end(), key.str()) == known.end()) {
                faults_.push_back(Fault(LineOf(key.source()), name_ + " has no key \"" + stand_ins_.Restore(key.str()) + "\""));
            }
            (void)node;
        }
    }

    int Line() const { return LineOf(table_.source()); }

    const toml::node* Get(std::string_view key, bool required) {
        const toml::node* node = table_.get(key);
        // A missing key has no line of its own, so the fault points at the table that lacks it.
        if (!node && required) faults_.push_back(Fault(Line(), name_ + " needs \"" + std::string(key) + "\""));
        return node;
    }

    void WrongType(const toml::node& node, std::string_view key, std::string_view type) {
        faults_.push_back(Fault(LineOf(node.source()), name_ + "'s \"" + std::string(key) + "\" must be " + std::string(type)));
    }

    // Empty only when the key is absent. A value of the wrong type adds a fault and still comes
    // back as an empty text with its line.
    std::optional<Text> OptionalText(std::string_view key) { return TextOf(key, false); }
    // A missing text becomes an empty one on the table's line, so reading goes on and more faults
    // can be gathered in one pass.
    Text RequiredText(std::string_view key) { return TextOf(key, true).value_or(Text{{}, Line()}); }

    Number RequiredNumber(std::string_view key) {
        const toml::node* node = Get(key, true);
        if (!node) return Number{0, Line()};
        // TOML keeps integers and floats apart, so 24.0 is refused here although it is whole.
        if (!node->is_integer()) {
            WrongType(*node, key, "a whole number");
            return Number{0, LineOf(node->source())};
        }
        return Number{node->as_integer()->get(), LineOf(node->source())};
    }

    bool OptionalFlag(std::string_view key) {
        const toml::node* node = Get(key, false);
        if (!node) return false;
        if (!node->is_boolean()) {
            WrongType(*node, key, "true or false");
            return false;
        }
        return node->as_boolean()->get();
    }

    // The table of that name, or none (with a fault when it is required or not a table).
    const toml::table* SubTable(std::string_view key, bool required) {
        const toml::node* node = Get(key, required);
        if (!node) return nullptr;
        if (!node->is_table()) {
            WrongType(*node, key, "a table");
            return nullptr;
        }
        return node->as_table();
    }

    // Unlike SubTable this has no optional form: a missing array is a fault as well as a null
    // result. Callers skip their loop on null.
    const toml::array* Array(std::string_view key) {
        const toml::node* node = Get(key, true);
        if (!node) return nullptr;
        if (!node->is_array()) {
            WrongType(*node, key, "an array");
            return nullptr;
        }
        return node->as_array();
    }

    const std::string& Name() const { return name_; }

private:
    std::optional<Text> TextOf(std::string_view key, bool required) {
        const toml::node* node = Get(key, required);
        if (!node) return std::nullopt;
        if (!node->is_string()) {
            WrongType(*node, key, "a string");
            return Text{{}, LineOf(node->source())};
        }
        // The parser saw the hidden text, so a string value must go through Restore before it
        // leaves this file.
        return Text{stand_ins_.Restore(node->as_string()->get()), LineOf(node->source())};
    }

    const toml::table& table_;
    std::string name_;
    std::vector<Failure>& faults_;
    const StandIns& stand_ins_;
};

// Returns a whole field even when parts of it are faulty. `name` is the label used in messages,
// such as "kind 2 field 3".
ManifestField ReadField(const toml::table& table, const std::string& name, std::vector<Failure>& faults,
                        const StandIns& stand_ins) {
    TableReader reader(table, name, faults, stand_ins, {"column", "row", "limit", "name", "overlaps"});
    ManifestField field;
    field.line = reader.Line();
    field.column = reader.RequiredNumber("column");
    field.row = reader.RequiredNumber("row");
    field.limit = reader.RequiredNumber("limit");
    field.name = reader.RequiredText("name");
    field.overlaps = reader.OptionalFlag("overlaps");
    return field;
}

ManifestKind ReadKind(const toml::table& table, const std::string& name, std::vector<Failure>& faults,
                      const StandIns& stand_ins) {
    TableReader reader(table, name, faults, stand_ins,
                       {"name", "display_name", "menu_label", "extension", "title_line", "picture", "answers", "fields"});
    ManifestKind kind;
    kind.line = reader.Line();
    kind.name = reader.RequiredText("name");
    kind.display_name = reader.RequiredText("display_name");
    kind.menu_label = reader.RequiredText("menu_label");
    kind.extension = reader.RequiredText("extension");
    kind.title_line = reader.RequiredText("title_line");
    kind.picture = reader.RequiredText("picture");
    kind.answers = reader.OptionalText("answers");
    if (const toml::array* fields = reader.Array("fields")) {
        std::size_t k = 0;
        for (const toml::node& element : *fields) {
            // Counted before the type check, so the labels follow the array as written: if the
            // second of three elements is not a table, the next is still called field 3.
            ++k;
            const std::string field_name = name + " field " + std::to_string(k);
            if (!element.is_table()) {
                faults.push_back(Fault(LineOf(element.source()), field_name + " must be a table"));
                continue;
            }
            kind.fields.push_back(ReadField(*element.as_table(), field_name, faults, stand_ins));
        }
        // A missing array was already reported by Array; this is for one that is present but
        // written as [].
        if (fields->empty()) faults.push_back(Fault(LineOf(fields->source()), name + " has no fields"));
    }
    return kind;
}

}  // namespace

std::string ManifestPlace(int line) {
    return line > 0 ? std::string(kManifestName) + ", line " + std::to_string(line) : std::string(kManifestName);
}

Manifest ReadManifest(std::string_view text, std::vector<Failure>& faults) {
    Manifest manifest;
    // Declared outside the try block because the readers below keep references into it until the
    // function ends.
    toml::table root;
    StandIns stand_ins;
    const std::optional<std::string> hidden = stand_ins.Hide(text);
    if (!hidden) {
        faults.push_back(Fault(0, "the manifest holds more different characters than it may"));
        return manifest;
    }
    try {
        // toml::parse reports bad syntax by throwing. The empty manifest then returned tells
        // CheckPack that there is nothing worth checking further.
        root = toml::parse(*hidden, kManifestName);
    } catch (const toml::parse_error& error) {
        faults.push_back(Fault(LineOf(error.source()), "not TOML: " + std::string(error.description())));
        return manifest;
    }
    TableReader top(root, "the manifest", faults, stand_ins, {"group", "pictures", "menu", "kinds"});
    manifest.group = top.RequiredText("group");
    // When the whole table is missing, SubTable adds one fault and the keys inside it are not
    // reported one by one.
    if (const toml::table* pictures = top.SubTable("pictures", true)) {
        TableReader reader(*pictures, "[pictures]", faults, stand_ins, {"title", "menu", "credits"});
        manifest.title = reader.RequiredText("title");
        manifest.menu = reader.RequiredText("menu");
        manifest.credits = reader.OptionalText("credits");
    }
    if (const toml::table* menu = top.SubTable("menu", true)) {
        TableReader reader(*menu, "[menu]", faults, stand_ins,
                           {"label_column", "item_rows", "lit_foreground", "lit_background", "quit_label"});
        // Kept for the fault about too few item rows, which belongs to the menu as a whole.
        manifest.menu_line = reader.Line();
        manifest.label_column = reader.RequiredNumber("label_column");
        manifest.lit_foreground = reader.RequiredNumber("lit_foreground");
        manifest.lit_background = reader.RequiredNumber("lit_background");
        manifest.quit_label = reader.RequiredText("quit_label");
        if (const toml::array* rows = reader.Array("item_rows")) {
            for (const toml::node& element : *rows) {
                if (!element.is_integer()) {
                    // The element is passed instead of the array, so the fault carries the line of
                    // the bad entry. The other rows are still read.
                    reader.WrongType(element, "item_rows", "whole numbers");
                    continue;
                }
                manifest.item_rows.push_back(Number{element.as_integer()->get(), LineOf(element.source())});
            }
        }
    }
    // TOML turns repeated [[kinds]] headers into one array of tables in file order, so it is read
    // like any other array.
    if (const toml::array* kinds = top.Array("kinds")) {
        std::size_t k = 0;
        for (const toml::node& element : *kinds) {
            ++k;
            const std::string name = "kind " + std::to_string(k);
            if (!element.is_table()) {
                faults.push_back(Fault(LineOf(element.source()), name + " must be a table"));
                continue;
            }
            manifest.kinds.push_back(ReadKind(*element.as_table(), name, faults, stand_ins));
        }
        if (kinds->empty()) faults.push_back(Fault(LineOf(kinds->source()), "the manifest names no kinds"));
    }
    return manifest;
}

}  // namespace appgen::packs
