/*
 * Retries delivery in a loop, each failure's file name and reason going to `ask_again` for the
 * next name, until Deliver reports no failure.
 */
#include "delivery/until_free.h"

#include <string>

namespace appgen {

DeliveredName DeliverUntilFree(
    const model::Kind& kind, std::string_view file, ShortText typed, const DeliverySettings& given,
    const std::function<bool()>& time_up,
    const std::function<ShortText(const ShortText& file_name, const FileFailure& failure)>& ask_again) {
    DeliverySettings settings = given;
    if (settings.mail && time_up) {
        // Works on the copied settings, so the caller's stay unchanged. An `ending` already set is
        // still asked first; `time_up` is held by reference, valid while this call runs.
        settings.mail->ending = [ending = settings.mail->ending, &time_up] { return (ending && ending()) || time_up(); };
    }
    for (;;) {
        ShortText file_name;
        file_name.Assign(std::string(typed.View()) + std::string(kind.extension), 12);
        const auto failure = Deliver(Application{file_name, kind.name, file}, settings);
        if (!failure) return DeliveredName{typed, file_name};
        try {
            typed = ask_again(file_name, *failure);
        } catch (const ProgramEnd& end) {
            if (end.exit_code != 255) throw;
            LeaveWithApplication(file, *failure);
        }
    }
}

}  // namespace appgen
