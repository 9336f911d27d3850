#pragma once

#include "core/sampling/ProcessRecord.h"

#include <QUuid>

#include <cstdint>
#include <optional>

namespace korvane {

// A user's request to stop one process, as the confirmation sheet shows it.
// The record is the process as it was read when the user chose it; the action
// acts only on that same process.
struct ActionRequest {
    enum class Kind { terminate };

    explicit ActionRequest(ProcessRecord target, std::optional<uint16_t> listeningPort = std::nullopt,
                           Kind action = Kind::terminate)
        : id(QUuid::createUuid()), process(std::move(target)), kind(action), port(listeningPort)
    {
    }

    QUuid id;
    ProcessRecord process;
    Kind kind;
    // The TCP port the target was found listening on, for requests from the ports page.
    std::optional<uint16_t> port;

    friend bool operator==(const ActionRequest &, const ActionRequest &) = default;
};

} // namespace korvane
