// The application forms: one form run, driven by the kind's row of the table.
#pragma once

#include <cstddef>
#include <vector>

#include "core/types.h"
#include "delivery/delivery.h"
#include "model/kinds.h"

namespace appgen {

// The answers of the kinds of one answer set, with the typed name and the
// file name of the set's last run.
struct AnswerSet {
    std::vector<ShortText> answers;
    ShortText typed_name{};
    ShortText file_name{};  // at most 12 characters
};

// The answer sets of a run, as the table of kinds groups them (artist and
// coder share one, carrier and BBS site the other), so a second form of a set
// starts from the first one's answers.
struct FormAnswers {
    FormAnswers();
    // The answer sets of another table of kinds (a form pack's).
    explicit FormAnswers(std::span<const model::Kind> kinds);
    AnswerSet& Of(const model::Kind& kind) { return sets[kind.answer_set]; }
    std::vector<AnswerSet> sets;
};

// Runs the kind's form from its screen to the delivered application file.
void RunForm(const model::Kind& form, AnswerSet& set, const DeliverySettings& delivery);
// The form run of a kind with its answer set.
void RunKind(const model::Kind& kind, FormAnswers& answers, const DeliverySettings& delivery);
// Asks for the file name on the cleared screen: 2 to 8 characters.
ShortText AskFileName();

// The table's rows by the names of the forms, for code about one kind in
// particular; bound to the rows where the table is (model/kinds.cpp).
extern const model::Kind& kArtistForm;
extern const model::Kind& kCoderForm;
extern const model::Kind& kCarrierForm;
extern const model::Kind& kBbsSiteForm;

}  // namespace appgen
