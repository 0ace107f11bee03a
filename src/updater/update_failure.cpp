/*
 * Picks the message for a failure from its kind and stage, and builds the text. Kinds that settle
 * the message by themselves are handled first; for the others the stage counts.
 */
#include "updater/update_failure.hpp"

namespace zelk::updater {

Message message_for(FailureKind kind, Stage stage) {
    switch (kind) {
        case FailureKind::Signature: return Message::Signature;
        case FailureKind::Incomplete: return Message::Incomplete;
        case FailureKind::Crashed: return Message::NotChanged;
        default: break;
    }
    // Must precede the tests below: a Read or Web failure while installing is reported as an
    // unchanged app, not as a connection problem.
    if (stage == Stage::Install) return Message::NotChanged;
    if (kind == FailureKind::Read) return Message::Read;
    // At the check the undecodable body is the manifest; later it counts as a failed transfer.
    if (kind == FailureKind::DecodeBody) return stage == Stage::Check ? Message::Read : Message::Reach;
    return Message::Reach;
}

std::string message_text(Message message, std::string_view host) {
    std::string h(host);
    switch (message) {
        case Message::Reach: return "Could not reach " + h + ". Check the connection and try again.";
        case Message::Read: return "The update information from " + h + " could not be read.";
        case Message::Signature:
            return "The download did not pass its signature check, so nothing was installed.";
        case Message::Incomplete:
            return "The update could not be installed, and the app may be incomplete. Download Zelkwork again from " +
                   h + ".";
        case Message::NotChanged: return "The update could not be installed. The app was not changed.";
    }
    return {};
}

}  // namespace zelk::updater
