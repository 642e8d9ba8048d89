/*
 * Puts off the check of a file: SetFileName marks it as pending, and the next IsValid reads the
 * header and keeps the answer.
 */
#include "audio/CAudioFile.h"

bool CAudioFile::IsValid()
{
    if (!m_bCheckPending)
        return m_bValid;
    m_bValid = OpenFile(modeReadHeader);
    if (IsRejected())
        m_bValid = false;
    m_bCheckPending = false;
    return m_bValid;
}

void CAudioFile::SetFileName(const std::string& fileName)
{
    m_strFileName = fileName;
    m_bCheckPending = true;
    m_bValid = false;
}
