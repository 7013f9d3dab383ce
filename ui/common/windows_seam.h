// What the windows may ask of one another. The browser and the builder reach
// each other only through these, so neither includes the other.
#pragma once

#include <QString>
#include <string>

class QWidget;

namespace morvex {

// The browser as the builder sees it.
class BrowserLink {
public:
    virtual ~BrowserLink() = default;
    // A folder as the file system names it.
    virtual void setFolder(const std::string& path) = 0;
    virtual void setFolderToDrive(const QString& root) = 0;
    virtual void refreshFiles() = 0;  // at once
    virtual QWidget* helpOwner() = 0;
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
    // The browser's closing sequence: the builder restored if minimized, then
    // the batch-file window and the builder closed.
    virtual void closeOthers() = 0;
};

}  // namespace morvex
