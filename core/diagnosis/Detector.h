#pragma once

#include "core/diagnosis/FixModel.h"
#include "core/diagnosis/Snapshot.h"

#include <QList>
#include <QString>

#include <memory>
#include <utility>

namespace korvane {

class SnapshotFacts;

// One source of findings. A detector keeps its name and pack as plain fields,
// set by whoever builds it (the registry), and `detect` carries the logic.
// `detect` must be a pure function of the snapshot: no clock, no files, no
// settings, no system calls, and no change to the detector itself, so one
// detector may serve several threads at once.
class Detector {
public:
    Detector(QString id, Pack pack) : m_id(std::move(id)), m_pack(pack) {}
    virtual ~Detector();

    Detector(const Detector &) = default;
    Detector &operator=(const Detector &) = default;

    const QString &id() const { return m_id; }
    Pack pack() const { return m_pack; }
    // The findings in this detector's own order.
    virtual QList<Finding> detect(const Snapshot &snapshot) const = 0;
    // The same, reading what the detectors of one diagnosis share from
    // `facts` instead of deriving it again. The default reads the snapshot.
    virtual QList<Finding> detect(const SnapshotFacts &facts) const;

private:
    QString m_id;
    Pack m_pack;
};

// A list of detectors, shared read-only.
using DetectorList = QList<std::shared_ptr<const Detector>>;

} // namespace korvane
