/*
 * Makes pure decisions about the readied page: which URL it may start on, whether a held page
 * survives the update outcome, and what a new browser does with it.
 */
#include "web/sparepage.h"

#include "web/weburl.h"

#include <QUrl>

namespace kestro {

bool SamePage(const QString &a, const QString &b)
{
    // Both must pass IsWebUrl first, so two empty or two file URLs never count as the same page.
    return IsWebUrl(a) && IsWebUrl(b) && QUrl(a) == QUrl(b);
}

QString HeldLoginPage(bool verified, const QString &serial, quint64 floor, const QString &loginweb)
{
    bool ok = false;
    // serial must parse as an unsigned integer: "12" with floor 12 gives loginweb, while floor 13
    // or "12a" gives empty.
    const quint64 value = serial.toULongLong(&ok);
    if (!verified || !ok || value < floor || !IsWebUrl(loginweb))
        return {};
    return loginweb;
}

bool KeepHeldPage(const QString &heldUrl, const StartOutcome &outcome)
{
    return outcome.isCurrent && outcome.fetched && !outcome.quitPosted && SamePage(heldUrl, outcome.loginweb);
}

SpareUse ChooseSpareUse(const SpareState &spare, const QString &firstPage)
{
    if (!spare.exists)
        return SpareUse::MakeOwn;
    if (!spare.heldUrl.isEmpty())
        return SamePage(spare.heldUrl, firstPage) ? SpareUse::TakeHeld : SpareUse::Drop;
    // A blank page still loading: a fresh page is as quick, and this one would linger.
    return spare.ready ? SpareUse::TakeBlank : SpareUse::Drop;
}

} // namespace kestro
