// Writes a one-line text file, such as a batch file holding one command line.
#pragma once

#include "runtime/qt/button.h"
#include "runtime/qt/label.h"
#include "runtime/qt/text_box.h"
#include "runtime/qt/form.h"

namespace morvex {

class Runtime;

class MkBat : public Form {
public:
    explicit MkBat(Runtime& rt);

    Label* Label1;
    TextBox* Text1;  // the file name
    Label* Label2;
    TextBox* Text2;  // the command line
    Button* Command1;

    void Command1_Click();
    void Text1_KeyDown(int keyCode, int shift);
    void Text2_KeyDown(int keyCode, int shift);

private:
    void build();
    void wire();
    Runtime& rt_;
};

}  // namespace morvex
