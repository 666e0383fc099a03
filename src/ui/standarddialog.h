#pragma once
// The content dialog laid over a CTranslucentDialog: a child widget with no background of
// its own, so the backdrop shows wherever it draws nothing. Presses on its background are
// passed on to the backdrop window (which drags); its controls take their own.
//
// A derived dialog (login, update) overrides:
//   OnInitDialog() - once, when the dialog is first shown (the backdrop window shows it
//                    while being created); call the base first;
//   OnOK(), OnCancel() - the base closes the parent window first, then ends this dialog;
//                    override with empty ones to keep Enter and Escape from closing.
// accept() and reject() (Enter, Escape, a close request) lead to OnOK() and OnCancel().

#include "ui/firstshow.h"

#include <QDialog>

namespace kestro {

class CStandardDialog : public QDialog {
    Q_OBJECT
public:
    explicit CStandardDialog(QWidget *parent);
    ~CStandardDialog() override;

    void setVisible(bool visible) override;
    void accept() override;
    void reject() override;

protected:
    virtual void OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();

private:
    void closeParent();
    FirstShow m_firstShow;
};

} // namespace kestro
