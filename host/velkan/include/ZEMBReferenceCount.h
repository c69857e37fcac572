// Base of every reference-counted object of the translation model
// (representations, converters, documents). An object starts with no
// reference; the handles below raise and lower it, and the last
// LowerReference destroys the object through its virtual destructor, which
// returns its memory to ZEMBMemoryManager.
#pragma once

#include <cstdint>

#include "ZEMBMemoryManager.h"
#include "ZEMBVelkanExport.h"

class ZEMB_VELKAN_API ZEMBReferenceCount
{
public:
    ZEMB_MEMORY_OPERATORS

    ZEMBReferenceCount() : m_references(0) {}
    ZEMBReferenceCount(const ZEMBReferenceCount&) = delete;
    ZEMBReferenceCount& operator=(const ZEMBReferenceCount&) = delete;
    virtual ~ZEMBReferenceCount();

    virtual std::uint64_t RaiseReference();
    // Destroys the object when the count reaches zero.
    virtual std::uint64_t LowerReference();
    // The class name, for messages.
    virtual const char* GetName();

    std::uint64_t GetReferenceCount() const { return m_references; }

private:
    std::uint64_t m_references;
};

// Holds one reference to a counted object; assigning a handle releases what
// it held.
template <typename T>
class ZEMBHandle
{
public:
    ZEMBHandle(T* object = nullptr) : m_object(object)
    {
        if (m_object != nullptr) {
            m_object->RaiseReference();
        }
    }
    ZEMBHandle(const ZEMBHandle& other) : ZEMBHandle(other.m_object) {}
    ZEMBHandle& operator=(const ZEMBHandle& other)
    {
        if (m_object != other.m_object) {
            T* previous = m_object;
            m_object = other.m_object;
            if (m_object != nullptr) {
                m_object->RaiseReference();
            }
            if (previous != nullptr) {
                previous->LowerReference();
            }
        }
        return *this;
    }
    ~ZEMBHandle()
    {
        if (m_object != nullptr) {
            m_object->LowerReference();
        }
    }

    bool IsValid() const { return m_object != nullptr; }
    T* operator->() const { return m_object; }
    operator T*() const { return m_object; }
    T* Get() const { return m_object; }

private:
    T* m_object;
};
