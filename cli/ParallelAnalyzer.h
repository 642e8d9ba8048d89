// Checks the files of an analysis on several workers ahead of the dialog's loop, which
// takes the verdicts in selection order: the lines are those of a run on one worker.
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

#include "check/CAnalyzeDlg.h"

namespace trackmend::cli {

class CliWindow;

class ParallelAnalyzer {
public:
    ParallelAnalyzer(const std::vector<std::string>& files, unsigned workers, CliWindow& window, bool deep = false);
    ~ParallelAnalyzer();
    ParallelAnalyzer(const ParallelAnalyzer&) = delete;
    ParallelAnalyzer& operator=(const ParallelAnalyzer&) = delete;

    // The dialog's file analyzer: waits for file `index`, pumping the dialog meanwhile.
    AnalysisOutcome operator()(std::size_t index, const std::string& path, CAnalyzeDlg& dialog);

private:
    struct Slot;
    void work();

    const std::vector<std::string>& m_files;
    CliWindow& m_window;
    bool m_deep;
    std::vector<std::unique_ptr<Slot>> m_slots;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::condition_variable m_room;
    std::size_t m_next = 0;       // next file a worker takes
    std::size_t m_consumed = 0;   // files the loop has taken
    std::size_t m_lookahead;
    bool m_cancel = false;
    std::vector<std::thread> m_threads;
};

}  // namespace trackmend::cli
