// A readable audio source whose length is counted in ticks of 1/75 second.
#pragma once

#include <cstdint>

class CAudioSource {
public:
    virtual std::uint32_t GetLengthTicks() = 0;
    virtual ~CAudioSource() = default;
    // Has no meaning; kept in the interface for its slot.
    virtual void Control(long /*value*/) {}
    virtual void Open(const char* path) = 0;
    // Starts delivering from the first sample; may be called again after EndRead.
    virtual bool BeginRead() = 0;
    virtual void EndRead() = 0;
    // As CAudioFile::Read.
    virtual long Read(long count, long size, void* buffer, long bufferSize) = 0;
};
