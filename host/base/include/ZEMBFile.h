// A file a document is stored in, held through reference-counted handles.
#pragma once

#include "ZEMBBaseExport.h"
#include "ZEMBFilePath.h"
#include "ZEMBMemoryManager.h"
#include "ZEMBResult.h"

class ZEMB_BASE_API ZEMBFile
{
public:
    ZEMB_MEMORY_OPERATORS

    explicit ZEMBFile(const ZEMBFilePath& path);
    virtual ~ZEMBFile();
    ZEMBFile(const ZEMBFile&) = delete;
    ZEMBFile& operator=(const ZEMBFile&) = delete;

    ZEMBResult GetFilePath(ZEMBFilePath& path) const;
    // The whole path text, so a document created from it lands where the
    // file is.
    ZEMBResult GetFileName(ZEMBString& name) const;

    void RaiseReference() { ++m_references; }
    void LowerReference();

private:
    ZEMBFilePath m_path;
    long m_references;
};

class ZEMB_BASE_API ZEMBFileHandle
{
public:
    ZEMBFileHandle(ZEMBFile* file = nullptr);
    ZEMBFileHandle(const ZEMBFileHandle& other);
    ZEMBFileHandle& operator=(const ZEMBFileHandle& other);
    ~ZEMBFileHandle();

    bool IsValid() const { return m_file != nullptr; }
    ZEMBFile* operator->() const { return m_file; }
    ZEMBFile* Get() const { return m_file; }

private:
    ZEMBFile* m_file;
};
