// The kinds of application: one row of a table per kind, and the fields of
// each kind's form by name. Everything that differs between the kinds (the
// menu, the form, the file, the log, the staff's views) is read from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/unpack.h"

namespace appgen::model {

// One field of a form; field k of a table fills answer slot k, and the file
// holds the answers of a form's fields in table order, one line each.
struct Field {
    std::uint8_t column;
    std::uint8_t row;
    std::uint8_t limit;  // as ReadField takes it: at most limit - 1 characters
    // What the form calls the field, from the text on its picture to the
    // field's left or above it: "handle", "past groups"; a field that is one
    // of the blank lines of a box is "BOX, line N of M".
    std::string_view name;

    constexpr std::size_t MostCharacters() const { return limit - 1u; }
};

// The field's name as a prompt: its first letter a capital ("Handle").
std::string FieldPrompt(const Field& field);

// One kind of application.
struct Kind {
    std::string_view name;          // in the spool's log: "artist", "bbs-site"
    std::string_view display_name;  // for people: "Artist", "BBS site"
    std::string_view menu_label;    // 24 characters, written when the menu lights the kind
    const PackedScreen* picture;    // the form's screen, drawn before the fields
    std::span<const Field> fields;  // in the order they are visited and filed
    std::string_view extension;     // ".ART" and so on
    std::string_view title;         // the application file's first line
    // The kinds of one answer set keep their answers in the same slots.
    std::uint8_t answer_set;
};

// The kinds, in menu order: menu item k is kind k - 1.
std::span<const Kind> Kinds();

// The kind whose file starts with `title`, or none.
const Kind* KindOfTitle(std::string_view title);
// The kind of that log name, or none.
const Kind* KindNamed(std::string_view name);

// The display name inside a sentence: "artist", but "BBS site".
std::string Noun(const Kind& kind);

// How many answer sets there are, and the slots one needs: as many as the
// largest form among its kinds has fields.
std::size_t AnswerSetCount();
std::size_t AnswerSetSlots(std::size_t set);

}  // namespace appgen::model
