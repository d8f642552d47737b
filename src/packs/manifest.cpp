// The manifest's TOML, read with toml++ (header-only: this is the one file
// that includes it).
#include "packs/manifest.h"

#include <algorithm>
#include <initializer_list>

#include <toml++/toml.h>

namespace appgen::packs {
namespace {

int LineOf(const toml::source_region& region) { return static_cast<int>(region.begin.line); }

Failure Fault(int line, std::string why) { return Failure{ManifestPlace(line), std::move(why), Cause::kBadData}; }

// One table's keys, checked against those it may hold and read by name.
class TableReader {
public:
    TableReader(const toml::table& table, std::string name, std::vector<Failure>& faults,
                std::initializer_list<std::string_view> known)
        : table_(table), name_(std::move(name)), faults_(faults) {
        for (auto&& [key, node] : table_) {
            if (std::find(known.begin(), known.end(), key.str()) == known.end()) {
                faults_.push_back(Fault(LineOf(key.source()), name_ + " has no key \"" + std::string(key.str()) + "\""));
            }
            (void)node;
        }
    }

    int Line() const { return LineOf(table_.source()); }

    const toml::node* Get(std::string_view key, bool required) {
        const toml::node* node = table_.get(key);
        if (!node && required) faults_.push_back(Fault(Line(), name_ + " needs \"" + std::string(key) + "\""));
        return node;
    }

    void WrongType(const toml::node& node, std::string_view key, std::string_view type) {
        faults_.push_back(Fault(LineOf(node.source()), name_ + "'s \"" + std::string(key) + "\" must be " + std::string(type)));
    }

    std::optional<Text> OptionalText(std::string_view key) { return TextOf(key, false); }
    Text RequiredText(std::string_view key) { return TextOf(key, true).value_or(Text{{}, Line()}); }

    Number RequiredNumber(std::string_view key) {
        const toml::node* node = Get(key, true);
        if (!node) return Number{0, Line()};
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
        return Text{node->as_string()->get(), LineOf(node->source())};
    }

    const toml::table& table_;
    std::string name_;
    std::vector<Failure>& faults_;
};

ManifestField ReadField(const toml::table& table, const std::string& name, std::vector<Failure>& faults) {
    TableReader reader(table, name, faults, {"column", "row", "limit", "name", "overlaps"});
    ManifestField field;
    field.line = reader.Line();
    field.column = reader.RequiredNumber("column");
    field.row = reader.RequiredNumber("row");
    field.limit = reader.RequiredNumber("limit");
    field.name = reader.RequiredText("name");
    field.overlaps = reader.OptionalFlag("overlaps");
    return field;
}

ManifestKind ReadKind(const toml::table& table, const std::string& name, std::vector<Failure>& faults) {
    TableReader reader(table, name, faults,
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
            ++k;
            const std::string field_name = name + " field " + std::to_string(k);
            if (!element.is_table()) {
                faults.push_back(Fault(LineOf(element.source()), field_name + " must be a table"));
                continue;
            }
            kind.fields.push_back(ReadField(*element.as_table(), field_name, faults));
        }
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
    toml::table root;
    try {
        root = toml::parse(text, kManifestName);
    } catch (const toml::parse_error& error) {
        faults.push_back(Fault(LineOf(error.source()), "not TOML: " + std::string(error.description())));
        return manifest;
    }
    TableReader top(root, "the manifest", faults, {"group", "pictures", "menu", "kinds"});
    manifest.group = top.RequiredText("group");
    if (const toml::table* pictures = top.SubTable("pictures", true)) {
        TableReader reader(*pictures, "[pictures]", faults, {"title", "menu", "credits"});
        manifest.title = reader.RequiredText("title");
        manifest.menu = reader.RequiredText("menu");
        manifest.credits = reader.OptionalText("credits");
    }
    if (const toml::table* menu = top.SubTable("menu", true)) {
        TableReader reader(*menu, "[menu]", faults,
                           {"label_column", "item_rows", "lit_foreground", "lit_background", "quit_label"});
        manifest.menu_line = reader.Line();
        manifest.label_column = reader.RequiredNumber("label_column");
        manifest.lit_foreground = reader.RequiredNumber("lit_foreground");
        manifest.lit_background = reader.RequiredNumber("lit_background");
        manifest.quit_label = reader.RequiredText("quit_label");
        if (const toml::array* rows = reader.Array("item_rows")) {
            for (const toml::node& element : *rows) {
                if (!element.is_integer()) {
                    reader.WrongType(element, "item_rows", "whole numbers");
                    continue;
                }
                manifest.item_rows.push_back(Number{element.as_integer()->get(), LineOf(element.source())});
            }
        }
    }
    if (const toml::array* kinds = top.Array("kinds")) {
        std::size_t k = 0;
        for (const toml::node& element : *kinds) {
            ++k;
            const std::string name = "kind " + std::to_string(k);
            if (!element.is_table()) {
                faults.push_back(Fault(LineOf(element.source()), name + " must be a table"));
                continue;
            }
            manifest.kinds.push_back(ReadKind(*element.as_table(), name, faults));
        }
        if (kinds->empty()) faults.push_back(Fault(LineOf(kinds->source()), "the manifest names no kinds"));
    }
    return manifest;
}

}  // namespace appgen::packs
