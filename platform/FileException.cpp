/*
 * Turns errno values into typed exceptions, and exceptions back into text. Both throwing helpers
 * for files pass the number to throwIfResourceShortage first, so a CFileException arises only when
 * that call returns. currentExceptionText gives the system's wording without the file name that
 * what() carries.
 */
#include "platform/FileException.h"
#include "platform/ResourceShortage.h"

#include <cerrno>

#include "platform/FileOps.h"

namespace trackmend {

CFileException::CFileException(Cause cause, int osError, std::string fileName)
    : std::runtime_error(fileName + ": " + systemErrorText(osError)),
      m_cause(cause), m_lOsError(osError), m_strFileName(std::move(fileName))
{
}

std::string currentExceptionText()
{
    // Rethrows to sort by type, so an exception must be in flight: a bare throw without one ends
    // the program. CFileException stands first because std::exception would catch it too.
    try {
        throw;
    } catch (const CFileException& e) {
        // With error 0 the system's text would speak of success.
        return systemErrorText(e.m_lOsError != 0 ? e.m_lOsError : EIO);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return std::string();
    }
}

CFileException::Cause causeFromErrno(int error)
{
    switch (error) {
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
        return CFileException::diskFull;
    case ENOENT:
        return CFileException::fileNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
        return CFileException::accessDenied;
    case ENAMETOOLONG:
    case ENOTDIR:
        return CFileException::badPath;
    case EIO:
        return CFileException::hardIO;
    default:
        return CFileException::genericException;
    }
}

void throwFileException(CFileException::Cause cause, int osError, const std::string& fileName)
{
    throwIfResourceShortage(osError);
    throw CFileException(cause, osError, fileName);
}

void throwFileExceptionFromErrno(int osError, const std::string& fileName)
{
    throwIfResourceShortage(osError);
    throw CFileException(causeFromErrno(osError), osError, fileName);
}

void throwUserException()
{
    throw CUserException();
}

}  // namespace trackmend
