// Runs the conversion step of several files at once, ahead of the dialog's loop, which
// takes the outcomes in selection order and puts the outputs in place: the files and lines
// are those of a run on one worker. After a Stop or the end for lack of space, the files
// still running are abandoned and leave nothing behind.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "convert/CConvertDlg.h"
#include "run/SpaceLedger.h"

namespace trackmend::cli {

class CliWindow;

class ParallelConverter {
public:
    ParallelConverter(CConvertDlg& dialog, unsigned workers, CliWindow& window);
    ~ParallelConverter();
    ParallelConverter(const ParallelConverter&) = delete;
    ParallelConverter& operator=(const ParallelConverter&) = delete;

    ConversionOutcome operator()(std::size_t index, const std::string& path, CConvertDlg& dialog);

private:
    struct Slot;
    void work();
    void start();

    CConvertDlg& m_dialog;
    CliWindow& m_window;
    unsigned m_workerCount;
    ConversionSettings m_settings;
    SpaceLedger m_ledger;
    std::vector<std::unique_ptr<Slot>> m_slots;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::condition_variable m_room;
    std::size_t m_next = 0;
    std::size_t m_consumed = 0;
    std::size_t m_lookahead;
    bool m_cancel = false;
    std::atomic<bool> m_stopAll{false};
    std::vector<std::thread> m_threads;
};

}  // namespace trackmend::cli
