#include "StepPartIndex.h"

#include "StepPartWriter.h"
#include "StepThreads.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace
{

// "ASMREP PART INDEX" and the version of the layout below, then, all
// numbers little-endian:
//   u64 size of the tables (everything before the runs)
//   u32 files; per file: u32 length, path, u64 device, u64 file number,
//                        u64 size, i64 modified, u64 header end,
//                        u64 header checksum, u64 checksum
//   u32 parts; per part: u32 length, key, u32 file, u64 definition,
//                        u64 checksum, u64 first run, u32 runs
//   the runs: u64 offset, u64 length, u32 first id, u32 count
constexpr char kMagic[] = "ASMREP PART INDEX 3\n";
// Leaves out the terminating zero of the literal, which is not written to the file.
constexpr std::size_t kMagicSize = sizeof(kMagic) - 1;
// Two 8-byte and two 4-byte numbers. It must match what write() puts per run and readSlice() takes
// back, since run positions are computed by multiplying with it.
constexpr std::size_t kRunSize = 24;

constexpr std::uint64_t kChecksumStart = 1469598103934665603ull;

// The checksums tell a file changed since the index was made, so they must
// cover every byte; they are taken over the whole source, so they must run
// at the speed of memory. Four independent lanes over eight-byte words
// keep the multiplier busy where a byte-at-a-time hash waits on each
// product.
constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;

std::uint64_t rotate(std::uint64_t x, int bits)
{
    return (x << bits) | (x >> (64 - bits));
}

std::uint64_t word(const char* p)
{
    std::uint64_t w = 0;
    for (int k = 0; k < 8; ++k)
        w |= std::uint64_t{static_cast<unsigned char>(p[k])} << (8 * k);
    return w;
}

std::uint64_t lane(std::uint64_t a, std::uint64_t w)
{
    return rotate(a + w * kPrime2, 31) * kPrime1;
}

std::uint64_t finish(std::uint64_t h)
{
    h ^= h >> 33;
    h *= kPrime2;
    h ^= h >> 29;
    h *= kPrime1;
    h ^= h >> 32;
    return h;
}

// Of `size` bytes at `data`, chained onto `h` (a part's runs are taken one
// after the other, by the splitter and the worker alike).
std::uint64_t checksum(const char* data, std::size_t size, std::uint64_t h = kChecksumStart)
{
    std::uint64_t a = h ^ kPrime1, b = h ^ kPrime2, c = h + kPrime1, d = h - kPrime2;
    std::size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        a = lane(a, word(data + i));
        b = lane(b, word(data + i + 8));
        c = lane(c, word(data + i + 16));
        d = lane(d, word(data + i + 24));
    }
    std::uint64_t t = rotate(a, 1) + rotate(b, 7) + rotate(c, 12) + rotate(d, 18) + size;
    for (; i + 8 <= size; i += 8)
        t = lane(t, word(data + i));
    for (; i < size; ++i)
        t = (t ^ static_cast<unsigned char>(data[i])) * kPrime1;
    return finish(t);
}

// Of a whole file: fixed pieces taken on several threads, their checksums
// chained in order, so the result does not depend on the threads.
std::uint64_t fileChecksum(std::string_view bytes, int threads)
{
    constexpr std::size_t kPiece = std::size_t{4} << 20;
    const std::size_t pieces = bytes.empty() ? 1 : (bytes.size() + kPiece - 1) / kPiece;
    std::vector<std::uint64_t> sums(pieces, 0);
    std::atomic<std::size_t> next{0};
    auto work = [&]() {
        for (std::size_t k = next++; k < pieces; k = next++) {
            const std::size_t from = k * kPiece;
            const std::size_t length = std::min(kPiece, bytes.size() - std::min(bytes.size(), from));
            sums[k] = checksum(bytes.data() + from, length, kChecksumStart + k);
        }
    };
    stepRunOnThreads(stepThreadCount(threads, pieces), work);
    std::uint64_t h = kChecksumStart;
    for (const std::uint64_t sum : sums)
        h = finish(lane(h, sum));
    return h;
}

void put(std::string& out, std::uint64_t value, int bytes)
{
    char little[8];
    for (int k = 0; k < bytes; ++k)
        little[k] = static_cast<char>((value >> (8 * k)) & 0xFF);
    out.append(little, static_cast<std::size_t>(bytes));
}

void putText(std::string& out, const std::string& text)
{
    put(out, text.size(), 4);
    out += text;
}

class Reader
{
public:
    Reader(const std::string& data, std::size_t at) : m_data(data), m_at(at) {}
    bool number(std::uint64_t& value, int bytes)
    {
        if (m_data.size() - m_at < static_cast<std::size_t>(bytes))
            return false;
        value = 0;
        for (int k = 0; k < bytes; ++k)
            value |= std::uint64_t{static_cast<unsigned char>(m_data[m_at + k])} << (8 * k);
        m_at += static_cast<std::size_t>(bytes);
        return true;
    }
    std::size_t at() const { return m_at; }
    bool text(std::string& value)
    {
        std::uint64_t size = 0;
        if (!number(size, 4) || m_data.size() - m_at < size)
            return false;
        value.assign(m_data, m_at, size);
        m_at += size;
        return true;
    }

private:
    const std::string& m_data;
    std::size_t m_at;
};

StepFileIdentity identityOf(const StepPartIndex::FileRecord& record)
{
    StepFileIdentity identity;
    identity.m_known = true;
    identity.m_device = record.m_device;
    identity.m_inode = record.m_inode;
    identity.m_size = record.m_size;
    identity.m_modified = record.m_modified;
    return identity;
}

// Appends to out instead of replacing it, which lets readSlice() extend its tables and text in
// place. After a short read out keeps its enlarged size, so the content must be dropped when this
// returns false.
bool readAt(std::ifstream& in, std::uint64_t offset, std::uint64_t length, std::string& out)
{
    const std::size_t at = out.size();
    out.resize(at + length);
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(&out[at], static_cast<std::streamsize>(length));
    return static_cast<bool>(in);
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The runs of one part's instances. Instances that follow each other in
// the file with only blanks between them make one run: the file's own
// text, read in one go.
bool makeEntry(const StepFile& file, const std::vector<std::uint64_t>& ids, StepPartIndexEntry& entry)
{
    struct Extent {
        std::uint64_t m_begin;
        std::uint64_t m_end;
        std::uint64_t m_id;
    };
    std::vector<Extent> extents;
    extents.reserve(ids.size());
    for (const std::uint64_t id : ids) {
        Extent e{0, 0, id};
        if (id > 0xFFFFFFFFu || !file.entityExtent(id, e.m_begin, e.m_end))
            return false;
        extents.push_back(e);
    }
    if (extents.empty())
        return false;
    std::sort(extents.begin(), extents.end(), [](const Extent& a, const Extent& b) { return a.m_begin < b.m_begin; });
    const std::string_view bytes = file.bytes();
    entry.m_checksum = kChecksumStart;
    for (const Extent& e : extents) {
        if (!entry.m_runs.empty()) {
            StepPartIndexRun& run = entry.m_runs.back();
            const std::uint64_t runEnd = run.m_offset + run.m_length;
            bool adjacent = e.m_begin >= runEnd && e.m_begin - runEnd <= 64;
            for (std::uint64_t k = runEnd; adjacent && k < e.m_begin; ++k)
                adjacent = isBlank(bytes[k]);
            if (adjacent) {
                run.m_length = e.m_end - run.m_offset;
                ++run.m_count;
                continue;
            }
        }
        entry.m_runs.push_back({e.m_begin, e.m_end - e.m_begin, static_cast<std::uint32_t>(e.m_id), 1});
    }
    for (const StepPartIndexRun& run : entry.m_runs)
        entry.m_checksum =
            checksum(bytes.data() + run.m_offset, static_cast<std::size_t>(run.m_length), entry.m_checksum);
    return true;
}

} // namespace

// Builds a writer for this call alone, which reads the references of the entire file. For several
// batches from one file, make the writer once and use the other overload. A writer that cannot be
// made gives 0, the same as an empty request.
std::size_t StepPartIndex::addParts(const StepFile& file, const StepProductStructure& structure,
                                    const std::vector<Request>& parts)
{
    if (parts.empty())
        return 0;
    StepResult<StepPartWriter> writer = StepPartWriter::create(file, structure);
    return writer ? addParts(file, writer.value(), parts) : 0;
}

std::size_t StepPartIndex::addParts(const StepFile& file, const StepPartWriter& writer,
                                    const std::vector<Request>& parts)
{
    if (parts.empty())
        return 0;
    const std::uint32_t number = fileNumber(file);

    std::vector<std::pair<std::uint64_t, bool>> definitions;
    for (const Request& part : parts)
        definitions.emplace_back(part.m_definition, part.m_ownShapeOfAssembly);
    const int threads = file.options().m_indexThreads;
    // Each closure becomes its entry on the thread that found it, so that
    // no more than a closure per thread is held at a time.
    std::vector<StepPartIndexEntry> entries(parts.size());
    std::vector<std::uint8_t> made(parts.size(), 0);
    writer.closures(definitions, threads, [&](std::size_t k, const StepResult<std::vector<std::uint64_t>>& ids) {
        if (!ids)
            return;
        entries[k].m_key = parts[k].m_key;
        entries[k].m_file = number;
        entries[k].m_definition = parts[k].m_definition;
        made[k] = makeEntry(file, ids.value(), entries[k]) ? 1 : 0;
    });
    std::size_t added = 0;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (made[k] != 0) {
            m_parts.push_back(std::move(entries[k]));
            ++added;
        }
    }
    return added;
}

std::string StepPartIndex::recordedPath(const std::string& path)
{
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.lexically_normal().string();
}

std::uint32_t StepPartIndex::fileNumber(const StepFile& file)
{
    const std::string path = recordedPath(file.fileName());
    for (std::size_t k = 0; k < m_files.size(); ++k) {
        if (m_files[k].m_path == path)
            return static_cast<std::uint32_t>(k);
    }
    FileRecord record;
    record.m_path = path;
    // What was read, not what the path names now: the file may have been
    // replaced since.
    StepFileIdentity identity = file.identity();
    if (!identity.m_known)
        identity = StepIdentityOfPath(file.fileName());
    record.m_device = identity.m_device;
    record.m_inode = identity.m_inode;
    record.m_size = identity.m_size;
    record.m_modified = identity.m_modified;
    record.m_headerEnd = file.headerEnd();
    const std::string_view bytes = file.bytes();
    record.m_headerChecksum = checksum(bytes.data(), std::min<std::size_t>(bytes.size(), record.m_headerEnd));
    record.m_checksum = fileChecksum(bytes, file.options().m_indexThreads);
    m_files.push_back(record);
    return static_cast<std::uint32_t>(m_files.size() - 1);
}

void StepPartIndex::addFile(const StepFile& file)
{
    fileNumber(file);
}

bool StepPartIndex::sameAsRecorded(const StepFile& file, const FileRecord& record)
{
    if (file.changedWhileRead() || file.identity() != identityOf(record))
        return false;
    const std::string_view bytes = file.bytes();
    return fileChecksum(bytes, file.options().m_indexThreads) == record.m_checksum;
}

bool StepPartIndex::write(const std::string& path, std::string& error) const
{
    std::string tables(kMagic, kMagicSize);
    put(tables, 0, 8); // size of the tables, set below
    put(tables, m_files.size(), 4);
    for (const FileRecord& f : m_files) {
        putText(tables, f.m_path);
        put(tables, f.m_device, 8);
        put(tables, f.m_inode, 8);
        put(tables, f.m_size, 8);
        put(tables, static_cast<std::uint64_t>(f.m_modified), 8);
        put(tables, f.m_headerEnd, 8);
        put(tables, f.m_headerChecksum, 8);
        put(tables, f.m_checksum, 8);
    }
    put(tables, m_parts.size(), 4);
    std::uint64_t firstRun = 0;
    for (const StepPartIndexEntry& p : m_parts) {
        putText(tables, p.m_key);
        put(tables, p.m_file, 4);
        put(tables, p.m_definition, 8);
        put(tables, p.m_checksum, 8);
        put(tables, firstRun, 8);
        put(tables, p.m_runs.size(), 4);
        firstRun += p.m_runs.size();
    }
    for (int k = 0; k < 8; ++k)
        tables[kMagicSize + static_cast<std::size_t>(k)] = static_cast<char>((tables.size() >> (8 * k)) & 0xFF);
    // The temporary has the form of asmrep's own: short whatever the
    // index's name, never the name of a part file (".stp"), and removed by
    // the next split into the folder if this process dies.
    std::random_device random;
    char tag[16];
    std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(random()));
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    const std::string partial = (folder / (std::string(".asmrep-") + tag + ".partial")).string();
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(tables.data(), static_cast<std::streamsize>(tables.size()));
        // The runs are as large as the rest of the index many times over:
        // written a piece at a time, not held whole a second time.
        std::string runs;
        runs.reserve(std::size_t{1} << 20);
        for (const StepPartIndexEntry& p : m_parts) {
            for (const StepPartIndexRun& r : p.m_runs) {
                put(runs, r.m_offset, 8);
                put(runs, r.m_length, 8);
                put(runs, r.m_firstId, 4);
                put(runs, r.m_count, 4);
            }
            if (runs.size() >= (std::size_t{1} << 20) || &p == &m_parts.back()) {
                out.write(runs.data(), static_cast<std::streamsize>(runs.size()));
                runs.clear();
            }
        }
        out.close();
        if (!out) {
            std::remove(partial.c_str());
            error = path + ": cannot write the part index";
            return false;
        }
    }
    std::error_code renamed;
    std::filesystem::rename(partial, path, renamed);
    if (renamed) {
        std::remove(partial.c_str());
        error = path + ": cannot write the part index (" + renamed.message() + ")";
        return false;
    }
    return true;
}

namespace
{

// The tables of the index at indexPath: its files, then its parts from
// `in`'s position on. False with the reason.
bool readTables(std::ifstream& index, const std::string& indexPath, std::string& tables, std::uint64_t& tablesSize,
                std::vector<StepPartIndex::FileRecord>& files, std::size_t& partsAt, std::string& reason)
{
    if (!index) {
        reason = "cannot read the part index " + indexPath;
        return false;
    }
    tables.assign(kMagicSize + 8, '\0');
    index.read(&tables[0], static_cast<std::streamsize>(tables.size()));
    if (!index || tables.compare(0, kMagicSize, kMagic) != 0 || !Reader(tables, kMagicSize).number(tablesSize, 8) ||
        tablesSize < tables.size() || tablesSize > (std::uint64_t{1} << 32)) {
        reason = indexPath + " is not a part index of this version";
        return false;
    }
    const std::size_t known = tables.size();
    if (!readAt(index, known, tablesSize - known, tables)) {
        reason = indexPath + " is cut short";
        return false;
    }
    Reader in(tables, known);
    std::uint64_t fileCount = 0;
    bool ok = in.number(fileCount, 4) && fileCount <= tables.size();
    for (std::uint64_t k = 0; ok && k < fileCount; ++k) {
        StepPartIndex::FileRecord f;
        std::uint64_t modified = 0;
        ok = in.text(f.m_path) && in.number(f.m_device, 8) && in.number(f.m_inode, 8) && in.number(f.m_size, 8) &&
             in.number(modified, 8) && in.number(f.m_headerEnd, 8) && in.number(f.m_headerChecksum, 8) &&
             in.number(f.m_checksum, 8);
        f.m_modified = static_cast<std::int64_t>(modified);
        files.push_back(f);
    }
    if (!ok) {
        reason = indexPath + " is damaged";
        return false;
    }
    partsAt = in.at();
    return true;
}

} // namespace

bool StepPartIndex::readFiles(const std::string& indexPath, std::vector<FileRecord>& files, std::string& reason)
{
    std::ifstream index(indexPath, std::ios::binary);
    std::string tables;
    std::uint64_t tablesSize = 0;
    std::size_t partsAt = 0;
    files.clear();
    return readTables(index, indexPath, tables, tablesSize, files, partsAt, reason);
}

bool StepPartIndex::readSlice(const std::string& indexPath, const std::string& key, StepPartSlice& slice,
                              std::string& reason)
{
    slice.m_sourceChanged = false;
    std::ifstream index(indexPath, std::ios::binary);
    std::string tables;
    std::uint64_t tablesSize = 0;
    std::vector<FileRecord> files;
    std::size_t partsAt = 0;
    if (!readTables(index, indexPath, tables, tablesSize, files, partsAt, reason))
        return false;
    Reader in(tables, partsAt);
    std::uint64_t partCount = 0;
    bool ok = in.number(partCount, 4);
    std::uint64_t file = 0, definition = 0, partChecksum = 0, firstRun = 0, runCount = 0;
    bool found = false;
    std::string name;
    for (std::uint64_t k = 0; ok && !found && k < partCount; ++k) {
        ok = in.text(name) && in.number(file, 4) && in.number(definition, 8) && in.number(partChecksum, 8) &&
             in.number(firstRun, 8) && in.number(runCount, 4);
        found = ok && name == key;
    }
    if (!ok) {
        reason = indexPath + " is damaged";
        return false;
    }
    if (!found || file >= files.size()) {
        reason = "the part is not in the part index " + indexPath;
        return false;
    }
    const FileRecord& source = files[static_cast<std::size_t>(file)];
    slice.m_source = source.m_path;
    // The file read, then what its path names once it is read: a file
    // renamed over the source in between is not the one read.
    std::ifstream in2(source.m_path, std::ios::binary);
    const StepFileIdentity before = StepIdentityOfPath(source.m_path);
    const std::uint64_t size = source.m_size;
    if (!in2 || before != identityOf(source)) {
        slice.m_sourceChanged = true;
        reason = source.m_path + " changed since the part index " + indexPath + " was made";
        return false;
    }
    std::string runs;
    if (runCount > (std::uint64_t{1} << 26) ||
        !readAt(index, tablesSize + firstRun * kRunSize, runCount * kRunSize, runs)) {
        reason = indexPath + " is cut short";
        return false;
    }
    std::string text;
    if (source.m_headerEnd > size || !readAt(in2, 0, source.m_headerEnd, text) ||
        checksum(text.data(), text.size()) != source.m_headerChecksum) {
        slice.m_sourceChanged = true;
        reason = source.m_path + " changed since the part index " + indexPath + " was made (its header differs)";
        return false;
    }
    text += "\nDATA;\n";
    std::vector<StepPartIndexRun> list(static_cast<std::size_t>(runCount));
    Reader r(runs, 0);
    for (StepPartIndexRun& run : list) {
        std::uint64_t firstId = 0, count = 0;
        r.number(run.m_offset, 8);
        r.number(run.m_length, 8);
        r.number(firstId, 4);
        r.number(count, 4);
        run.m_firstId = static_cast<std::uint32_t>(firstId);
        run.m_count = static_cast<std::uint32_t>(count);
    }
    // Runs close to each other are read in one go: a part's instances are
    // often spread over a stretch of the file in many short runs.
    constexpr std::uint64_t kGap = 64 * 1024;
    slice.m_entityCount = 0;
    std::uint64_t sum = kChecksumStart;
    std::string stretch;
    for (std::size_t k = 0; k < list.size();) {
        std::size_t last = k;
        bool ordered = list[k].m_offset <= size && list[k].m_length <= size - list[k].m_offset;
        while (ordered && last + 1 < list.size() &&
               list[last + 1].m_offset >= list[last].m_offset + list[last].m_length &&
               list[last + 1].m_offset - (list[last].m_offset + list[last].m_length) <= kGap &&
               list[last + 1].m_length <= size - std::min(size, list[last + 1].m_offset)) {
            ++last;
        }
        const std::uint64_t from = list[k].m_offset;
        const std::uint64_t to = list[last].m_offset + list[last].m_length;
        stretch.clear();
        if (!ordered || to > size || !readAt(in2, from, to - from, stretch)) {
            reason = source.m_path + " does not hold the instances the part index " + indexPath + " names";
            return false;
        }
        for (std::size_t m = k; m <= last; ++m) {
            const StepPartIndexRun& run = list[m];
            const std::string expected = "#" + std::to_string(run.m_firstId);
            const std::size_t at = static_cast<std::size_t>(run.m_offset - from);
            const std::size_t length = static_cast<std::size_t>(run.m_length);
            if (length < expected.size() + 2 || stretch.compare(at, expected.size(), expected) != 0 ||
                (stretch[at + expected.size()] >= '0' && stretch[at + expected.size()] <= '9') ||
                stretch[at + length - 1] != ';') {
                reason = source.m_path + " does not hold the instances the part index " + indexPath + " names";
                return false;
            }
            sum = checksum(stretch.data() + at, length, sum);
            text.append(stretch, at, length);
            text.push_back('\n');
            slice.m_entityCount += run.m_count;
        }
        k = last + 1;
    }
    // The bytes of the file the index was made from, still named by its
    // path: not a file rewritten in place (of the same size and time), nor
    // one renamed over it while the ranges were read.
    if (sum != partChecksum || StepIdentityOfPath(source.m_path) != before) {
        slice.m_sourceChanged = true;
        reason = source.m_path + " changed since the part index " + indexPath + " was made";
        return false;
    }
    text += "ENDSEC;\nEND-ISO-10303-21;\n";
    slice.m_definition = definition;
    slice.m_text = std::move(text);
    return true;
}
