#pragma once

// A model on fake readings whose machine CPU the test sets, ticked every 5
// seconds of the test's clock.

#include "app/model/ModelFixture.h"

namespace korvane::test {

class AlertFixture : public ModelFixture {
protected:
    // The next passes report this whole-machine CPU.
    void cpu(double percent, QList<ProcessRecord> processes = {}, QList<Workload> workloads = {})
    {
        readings.set([=](const QDateTime &now) {
            Sample sample = plainSample(now);
            sample.cpu = percent;
            return Collection{sample, processes, workloads, {}};
        });
    }
    // Ticks every 5 seconds of the fake clock for `seconds`.
    void run(AppModel &model, double seconds)
    {
        for (double t = 0; t < seconds; t += 5) {
            clock.advance(5);
            tick(model);
        }
    }
};

} // namespace korvane::test
