#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvella"));
    QApplication::setOrganizationDomain(QStringLiteral("quorvella.com"));
    QApplication::setQuitOnLastWindowClosed(false);
    return QApplication::exec();
}
