// The base of the jobs that a dialog creates and runs, one per file.
#pragma once

class CAudioTask {
public:
    virtual ~CAudioTask() = default;
    // Ends the job, closing every file it opened; non-zero on success.
    virtual int Close() = 0;
    // The job's pass when it needs no arguments; non-zero when it ended on a Stop.
    virtual int Run() = 0;
    virtual void Idle() = 0;
};
