// The loop both the form and the line mode end with: the application
// delivered under the name typed, another name asked for after each failure,
// until one is taken.
#pragma once

#include <functional>
#include <string_view>

#include "core/types.h"
#include "delivery/delivery.h"
#include "model/kinds.h"

namespace appgen {

// The name an application was delivered under, and the name typed for it.
struct DeliveredName {
    ShortText typed;
    ShortText file_name;  // the typed name and the kind's extension, at most 12 characters
};

// Delivers `file` of `kind` as the name `typed` with the kind's extension,
// then, after each failure, as the name `ask_again` returns (it is told the
// file name that failed and why). Leaving while asked again (Ctrl-C, the end
// of input: a ProgramEnd of 255) gives the application back on standard
// output with the last failure's report; any other end goes on up.
// A mail hand-off still running when `time_up` says the applicant's session
// is over is broken off as at a terminating signal: the session ends at once,
// the application's mail left in the queue.
DeliveredName DeliverUntilFree(
    const model::Kind& kind, std::string_view file, ShortText typed, const DeliverySettings& settings,
    const std::function<bool()>& time_up,
    const std::function<ShortText(const ShortText& file_name, const FileFailure& failure)>& ask_again);

}  // namespace appgen
