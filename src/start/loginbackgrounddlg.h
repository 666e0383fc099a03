#pragma once
// The start window: the translucent backdrop carrying the login dialog when the running
// executable is current, else the update dialog. CheckForUpdate runs the update decision
// before the window is shown and sets isCurrent. Title: channel name +
// StringId::ProductName; Enter and Escape never close it. UI thread only.

#include "ui/translucentdialog.h"
#include "start/updatedlg.h"

#include <QIcon>
#include <QStringList>

#include <memory>

namespace kestro {

class CGameKestroApp;
class DecisionWork;

class CLoginBackgroundDlg final : public CTranslucentDialog {
    Q_OBJECT
public:
    explicit CLoginBackgroundDlg(CGameKestroApp &app, QWidget *parent = nullptr);
    ~CLoginBackgroundDlg() override;

    // The update decision on the process's own command line (args as received, argv[0]
    // included): fills the application's URL slots and sets isCurrent; a downloaded update
    // running from the data folder replaces the installed executable, starts it and posts
    // the quit request. With work, its download, shortcut and digest are that work's
    // results (waited for); without, they run here.
    void CheckForUpdate(const QStringList &args, const DecisionWork *work = nullptr);

    bool isCurrent = false;
    QIcon icon;
    // The key the manifest's signature is checked against; empty: the channel's (CAgent).
    QString updatePublicKey;
    // Handed to the update dialog when it is chosen (CheckForUpdate sets the size and hash).
    CUpdateDlg::Options updateOptions;

protected:
    QWidget *CreateContentDialog() override;
    void OnInitContent() override {}
    void OnInitDialog() override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    CGameKestroApp &m_app;
};

} // namespace kestro
