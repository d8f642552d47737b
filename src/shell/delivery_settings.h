// What a session delivers with: the spool and its bounds, the mail, and
// where the applicant came from, from the options and the drop file.
#pragma once

#include <optional>

#include "delivery/delivery.h"
#include "delivery/mail.h"
#include "door/dropfile.h"
#include "shell/options.h"

namespace appgen {

// The mail settings of --mail and the options beside it.
MailSettings MailSettingsOf(const Options& options);

// Where the applications go and who the applicant is; the spool is found out
// now, not after the applicant has typed everything. An exit status when it
// cannot take applications.
std::optional<int> SetDelivery(const Options& options, const std::optional<door::DropInfo>& door,
                               DeliverySettings& delivery);

}  // namespace appgen
