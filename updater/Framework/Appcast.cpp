/*
 * Reads the feed's bytes in one forward pass and turns them into an Appcast, or into a sentence
 * saying why they are none. parseAppcast() walks rss, channel and item in nested loops and
 * readItem() fills one item. The loops rely on each branch consuming its element up to the end
 * tag, by reading its text or by skipping it; otherwise they would lose their level.
 */
#include "Appcast.h"

#include <QByteArray>
#include <QXmlStreamReader>

namespace ostrel::update {
namespace {

std::string text(QXmlStreamReader& xml) {
    // Markup inside an element, such as a tag in a description, contributes its text instead of
    // raising a parse error.
    return xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed().toStdString();
}

bool isOurs(const QXmlStreamReader& xml, const char* name) {
    // Compares the namespace URI, so a feed may bind any prefix to it.
    return xml.namespaceUri() == QLatin1String(kAppcastNamespace) && xml.name() == QLatin1String(name);
}

bool isPlain(const QXmlStreamReader& xml, const char* name) {
    return xml.namespaceUri().isEmpty() && xml.name() == QLatin1String(name);
}

AppcastItem readItem(QXmlStreamReader& xml) {
    AppcastItem item;
    while (xml.readNextStartElement()) {
        if (isPlain(xml, "title")) item.title = text(xml);
        else if (isPlain(xml, "link")) item.link = text(xml);
        else if (isPlain(xml, "description")) item.notes = text(xml);
        else if (isOurs(xml, "version")) item.version = text(xml);
        else if (isOurs(xml, "displayVersion")) item.displayVersion = text(xml);
        else if (isOurs(xml, "signature")) item.signature = text(xml);
        else xml.skipCurrentElement();
    }
    if (item.displayVersion.empty()) item.displayVersion = item.version;
    return item;
}

}  // namespace

AppcastParse parseAppcast(const QByteArray& bytes) {
    QXmlStreamReader xml(bytes);
    Appcast feed;
    bool channel = false;
    if (xml.readNextStartElement() && xml.name() == QLatin1String("rss")) {
        while (xml.readNextStartElement()) {
            if (xml.name() != QLatin1String("channel")) {
                xml.skipCurrentElement();
                continue;
            }
            channel = true;
            while (xml.readNextStartElement()) {
                if (isPlain(xml, "item")) {
                    AppcastItem item = readItem(xml);
                    // Without a version there is nothing to compare with the running one.
                    if (!item.version.empty()) feed.items.push_back(std::move(item));
                } else if (isPlain(xml, "title")) {
                    feed.title = text(xml);
                } else {
                    xml.skipCurrentElement();
                }
            }
        }
    }
    // Read to the end, so that damage after the channel is found too.
    while (!xml.atEnd() && !xml.hasError()) xml.readNext();
    // Tested before the channel: a feed cut off after some complete items is refused as a whole,
    // not returned in part.
    if (xml.hasError())
        return {std::nullopt, QStringLiteral("The update information is not readable (line %1: %2).")
                                  .arg(xml.lineNumber())
                                  .arg(xml.errorString())
                                  .toStdString()};
    if (!channel) return {std::nullopt, "The update information is not an update feed."};
    return {std::move(feed), {}};
}

}  // namespace ostrel::update
