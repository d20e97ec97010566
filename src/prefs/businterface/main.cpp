// Writes the description of the program's bus interface to standard output, as the program's
// introspection gives it: the build installs it where D-Bus tools look for interface
// descriptions (<datadir>/dbus-1/interfaces).

#include "prefs/scriptoptions.h"

#include <cstdio>
#include <string>

namespace {

std::string interfaceXml()
{
    std::string xml = "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection "
                      "1.0//EN\"\n"
                      " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n"
                      "<node>\n";
    ((xml += "  <interface name=\"") += qv::scriptoptions::kInterfaceName) += "\">\n";
    for (const qv::scriptoptions::Option &option : qv::scriptoptions::kOptions) {
        ((xml += "    <method name=\"") += option.className) += '"';
        if (option.busType.empty()) {
            xml += "/>\n";
            continue;
        }
        ((xml += ">\n      <arg name=\"directParameter\" type=\"") += option.busType)
            += "\" direction=\"in\"/>\n    </method>\n";
    }
    xml += "  </interface>\n</node>\n";
    return xml;
}

} // namespace

int main()
{
    const std::string xml = interfaceXml();
    return std::fputs(xml.c_str(), stdout) < 0 || std::fflush(stdout) != 0 ? 1 : 0;
}
