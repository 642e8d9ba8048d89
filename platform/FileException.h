// The exceptions of file writing and of a user's Stop inside a job.
#pragma once

#include <stdexcept>
#include <string>

namespace trackmend {

class CFileException : public std::runtime_error {
public:
    enum Cause { none, genericException, fileNotFound, badPath, accessDenied, diskFull, endOfFile, hardIO };

    CFileException(Cause cause, int osError, std::string fileName);

    Cause m_cause;
    int m_lOsError;
    std::string m_strFileName;
};

// A Stop requested by the user while a job was running.
class CUserException : public std::exception {
public:
    const char* what() const noexcept override { return "stopped by the user"; }
};

// Maps an errno value to the exception's cause (ENOSPC and EFBIG are diskFull).
CFileException::Cause causeFromErrno(int error);
[[noreturn]] void throwFileException(CFileException::Cause cause, int osError, const std::string& fileName);
[[noreturn]] void throwFileExceptionFromErrno(int osError, const std::string& fileName);
[[noreturn]] void throwUserException();

// The cause of the exception being handled (call it inside a catch block), in the system's
// own words: the operating system's text for a file error, a library's message for any
// other standard exception; empty for anything else.
std::string currentExceptionText();

}  // namespace trackmend
