#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace kestrane::os {

// A document file opened for Open: read access, others may read but not write it meanwhile.
class DocumentReader {
public:
    // Throws EFOpenError ("ファイル %s は開けません" with the path) when the file cannot be opened,
    // is not a regular file, or another holder has it for writing, and when the path leads through a
    // symbolic link that another user may have planted (see DocumentWriter).
    explicit DocumentReader(const std::string& path);
    ~DocumentReader();
    DocumentReader(const DocumentReader&) = delete;
    DocumentReader& operator=(const DocumentReader&) = delete;

    // Bytes from the current position to the end, as they stood when the file was opened; 0 also
    // for a file that does not tell its size (as the system's own information files do).
    std::size_t Size() const;
    // Fills `into` with the next bytes, in as many reads as that takes, and returns how many it
    // got: fewer only at the end, which comes once Size() bytes are read, or where the file ends
    // (a file of size 0 is read to its end). Throws EFOpenError when a read fails.
    std::size_t Read(std::span<char> into);

    // Reads ask for at most `bytes` each (0: no cap), so tests can see reads that fall short.
    static void CapReadsForTesting(std::size_t bytes);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A document file being saved, through symbolic links to their final target. Saving keeps the file's
// identity: its owner, group, mode, access control lists and extended attributes stay as they were.
//
// In a folder that is sticky and that anyone may write, anyone may plant a link under the name another
// user is about to choose; there a link is followed only when it is the saver's or the folder owner's,
// at every link on the way (Open and the file dialogs follow links by the same rule).
//
// How the text reaches the file. It goes to a new file in the target's folder that takes on the
// target's identity; once complete and on disk, that file takes the target's place. Where that cannot
// keep the identity, the target is rewritten in place instead:
//  - the new file cannot take on the owner, group, mode or attributes (the target is someone else's,
//    its group is not one of ours, the attributes will not copy);
//  - the folder is sticky and neither the target nor the folder is ours;
//  - the target has other hard links, which must see the text too;
//  - the folder takes no new file.
// A rewrite in place first copies the old bytes to a backup and flushes it to disk, then checks the
// size limit and reserves the space, writes and flushes the text, and only then removes the backup.
// A rewrite that fails puts the old bytes back and removes the backup; where even that fails, the
// backup stays.
//
// The backup is "NAME~" beside the target (NAME being the target's name, cut to 240 bytes), or
// "NAME.~1~", "NAME.~2~", ... up to "NAME.~999~" when that name is taken: an existing file is never
// overwritten. Where the folder takes no new file, it goes under the same names into the home folder
// ($HOME). So a crash at any moment leaves the old file, the new file, or the old bytes in the backup.
// The backup is the saver's alone until it holds the old bytes, then takes the target's owner, group,
// access control list and mode (without execute or set-ID bits) as far as it may: nobody may read it
// at any moment who could not read the target. New files have no name until they are complete, where
// the filesystem allows it, so a crash leaves no temporary file behind.
class DocumentWriter {
public:
    // Throws EFCreateError ("ファイル %s を作成できません" with the path) when it cannot be created:
    // a bad name or folder, no permission, a read-only target or filesystem, a target that is not a
    // regular file, one that someone else holds (a lock of a cooperating program, or, where the system
    // can tell, any other program that has it open), a file of the kernel's own (whose writes are
    // commands, not documents), a path through a link another user planted (see above), or a rewrite
    // in place with nowhere for the backup; with every backup name taken, the message names the last
    // one, "NAME.~999~". Nothing is written then. Keeps the target locked until Commit or destruction.
    explicit DocumentWriter(const std::string& path);
    // Without Commit, leaves the previous file as it was.
    ~DocumentWriter();
    DocumentWriter(const DocumentWriter&) = delete;
    DocumentWriter& operator=(const DocumentWriter&) = delete;

    // Writes all bytes, after those of earlier calls, in as many system calls as it takes; throws
    // EWriteError ("ストリームへの書き込みエラー") when they do not all fit (disk full, size limit, I/O error),
    // and EFCreateError naming "NAME.~999~" when the backup's names were all taken meanwhile.
    void Write(std::string_view bytes);
    // Puts the written bytes in place of the target, on disk; throws as Write does when that fails.
    void Commit();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The points of a Save at which a test may stop it, in order.
enum class SaveStep {
    TemporaryWritten,  // replacing: the text is in the new file, on disk, before it has a name
    Replaced,          // replacing: the new file stands in the target's place
    BackupWritten,     // in place: the old bytes are in the backup, on disk, before it has a name
    BackupNamed,       // in place: the backup has its name; the target is untouched
    Reserved,          // in place: the text's space is reserved; the target is untouched
    Writing,           // in place: after each system call that wrote part of the text into the target
    Written,           // in place: the text is in the target, on disk; the backup is still there
};

// Test seams of DocumentWriter; the defaults are what the program runs with.
struct DocumentWriterSeams {
    std::size_t writeCap = static_cast<std::size_t>(-1);  // most bytes one system call is asked to write
    bool unnamedFiles = true;                             // false: as on a filesystem without unnamed files
    std::function<void(SaveStep)> atStep;                 // called at each step when set
};
DocumentWriterSeams& WriterSeams();

}  // namespace kestrane::os
