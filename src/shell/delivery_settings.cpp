// What a session delivers with.
#include "shell/delivery_settings.h"

#include <cstdio>
#include <string>

#include "system/address.h"
#include "system/host.h"
#include "system/process.h"
#include "system/signals.h"

namespace appgen {

// `options.mail` must be set: it is read without a test, and SetDelivery calls this only after
// checking it.
MailSettings MailSettingsOf(const Options& options) {
    MailSettings mail;
    mail.to = *options.mail;
    mail.from = options.mail_from ? *options.mail_from : "appgen@" + FullMachineName();
    // Covers a sender given as an option as well as one built from the machine's name; the
    // replacement is made without a message.
    if (AddressProblem(mail.from)) mail.from = "appgen@localhost";
    if (options.sendmail) mail.sendmail = *options.sendmail;
    mail.timeout_ms = options.mail_timeout.value_or(kDefaultMailTimeoutSeconds) * 1000;
    // The function itself is handed over, not its result, so it can be asked later, while mail is
    // being sent.
    mail.ending = signals::EndRaised;
    return mail;
}

std::optional<int> SetDelivery(const Options& options, const std::optional<door::DropInfo>& door,
                               DeliverySettings& delivery) {
    SourceFacts facts;
    if (door) {
        facts.door_alias = door->alias;
        facts.door_node = std::to_string(door->node);
    }
    facts.remote_addr = Environment("REMOTE_ADDR");
    const std::string server = Environment("SERVER_SOFTWARE").value_or("");
    facts.web = server.starts_with("appgen-web") || server.starts_with("websocketd");
    facts.ssh_client = Environment("SSH_CLIENT");
    // The second variable is looked at only when the first is not set.
    if (!facts.ssh_client) facts.ssh_client = Environment("SSH_CONNECTION");
    if (options.spool) {
        if (const auto problem = CheckSpool(*options.spool, &delivery.spool)) {
            std::fprintf(stderr, "%s\n", problem->c_str());
            // Leaves before the limits, the mail and the source are filled in, so `delivery` is
            // not to be used after a status comes back.
            return 2;
        }
        delivery.spool_dir = *options.spool;
        if (options.mail) delivery.mail = MailSettingsOf(options);
        SpoolLimits& limits = delivery.limits;
        // Mebibytes to bytes: 64 becomes 67,108,864. A limit whose option is absent keeps the
        // value it came with.
        if (options.spool_min_free_mib) limits.min_free_bytes = *options.spool_min_free_mib << 20;
        if (options.spool_min_inodes) limits.min_free_inodes = *options.spool_min_inodes;
        if (options.spool_per_hour) limits.per_hour = *options.spool_per_hour;
    }
    delivery.source = DeliverySource(facts);
    return std::nullopt;
}

}  // namespace appgen
