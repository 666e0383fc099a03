#include "ui/standarddialog.h"

namespace kestro {

CStandardDialog::CStandardDialog(QWidget *parent) : QDialog(parent)
{
    // A child laid over the backdrop, not a window of its own; it paints no background.
    setWindowFlags(Qt::Widget);
    setAutoFillBackground(false);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
}

CStandardDialog::~CStandardDialog() = default;

void CStandardDialog::setVisible(bool visible)
{
    m_firstShow.run(visible, [this] { OnInitDialog(); });
    QDialog::setVisible(visible);
}

void CStandardDialog::accept()
{
    OnOK();
}
void CStandardDialog::reject()
{
    OnCancel();
}

void CStandardDialog::OnInitDialog() {}

void CStandardDialog::OnOK()
{
    closeParent();
    QDialog::accept();
}

void CStandardDialog::OnCancel()
{
    closeParent();
    QDialog::reject();
}

void CStandardDialog::closeParent()
{
    // The backdrop window's close is handled before this dialog ends.
    if (QWidget *owner = parentWidget())
        owner->window()->close();
}

} // namespace kestro
