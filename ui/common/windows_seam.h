// What the windows may ask of one another. The browser and the builder reach
// each other only through these, so neither includes the other.
#pragma once

#include <QString>
#include <string>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace morvex::archive {
class Archive;
}

namespace morvex {

// One entry of the browser's table: its name as the list shows it, the
// group file it lies in, its 1-based data position and its size.
struct EntryPlace {
    QString name;
    std::string group;
    std::int64_t position = 0;
    std::int64_t size = 0;
    // Set for an entry of an RFF or ZIP archive: its bytes are read through
    // the archive, deciphered or inflated as stored, and it is not edited
    // in place (`position` is then where its stored bytes begin).
    std::shared_ptr<const archive::Archive> archive;
    std::size_t index = 0;
};

// The browser as the builder sees it.
class BrowserLink {
public:
    virtual ~BrowserLink() = default;
    // A folder as the file system names it.
    virtual void setFolder(const std::string& path) = 0;
    virtual void setFolderToDrive(const QString& root) = 0;
    virtual void refreshFiles() = 0;  // at once
    virtual QWidget* helpOwner() = 0;
    // The first entry of the open table so named, letter case ignored.
    virtual std::optional<EntryPlace> entryNamed(const QString& name) = 0;
    // Another window saved a change to the group file `path`: when it is
    // the group the table shows, the table is read again as "&Open Grp"
    // reads it, with the same row current.
    virtual void groupChanged(const std::string& path) = 0;
    // Every entry of the open table, in its order.
    virtual std::vector<EntryPlace> entries() = 0;
};

// The builder as the browser sees it; using it creates the builder unshown.
class BuilderLink {
public:
    virtual ~BuilderLink() = default;
    virtual void setDrive(const QString& root) = 0;
    virtual void setFolder(const std::string& path) = 0;
    // Soon: an extraction asks after every entry, and many asks share a read.
    virtual void refreshFiles() = 0;
};

// The set of windows: the builder created at its first need, the batch-file
// window by its menus.
class Windows {
public:
    virtual ~Windows() = default;
    virtual BrowserLink& browser() = 0;
    virtual BuilderLink& builder() = 0;
    virtual void showBuilder() = 0;
    virtual void showBatch() = 0;
    // Shows the entry in the preview window, made at its first need.
    virtual void showPreview(const EntryPlace& entry) = 0;
    // The browser's closing sequence: the builder restored if minimized, then
    // the batch-file window, the preview and the builder closed.
    virtual void closeOthers() = 0;
};

}  // namespace morvex
