/*
 * Keeps a path in a reference-counted object together with the handle that does the counting. A
 * file starts with no references and deletes itself when the last is lowered, so it must be
 * created with new.
 */
#include "ZEMBFile.h"

ZEMBFile::ZEMBFile(const ZEMBFilePath& path) : m_path(path), m_references(0)
{
}

ZEMBFile::~ZEMBFile() = default;

ZEMBResult ZEMBFile::GetFilePath(ZEMBFilePath& path) const
{
    path = m_path;
    return ZEMB_S_OK;
}

ZEMBResult ZEMBFile::GetFileName(ZEMBString& name) const
{
    name = m_path.GetPath();
    return ZEMB_S_OK;
}

void ZEMBFile::LowerReference()
{
    if (--m_references <= 0) {
        delete this;
    }
}

ZEMBFileHandle::ZEMBFileHandle(ZEMBFile* file) : m_file(file)
{
    if (m_file != nullptr) {
        m_file->RaiseReference();
    }
}

ZEMBFileHandle::ZEMBFileHandle(const ZEMBFileHandle& other) : ZEMBFileHandle(other.m_file)
{
}

ZEMBFileHandle& ZEMBFileHandle::operator=(const ZEMBFileHandle& other)
{
    // The new file gains its reference before the old one loses its own, as lowering may delete
    // the old file at once.
    if (m_file != other.m_file) {
        ZEMBFile* previous = m_file;
        m_file = other.m_file;
        if (m_file != nullptr) {
            m_file->RaiseReference();
        }
        if (previous != nullptr) {
            previous->LowerReference();
        }
    }
    return *this;
}

ZEMBFileHandle::~ZEMBFileHandle()
{
    if (m_file != nullptr) {
        m_file->LowerReference();
    }
}
