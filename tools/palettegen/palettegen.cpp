// Palette defaults generator: the application-data items a user without files starts from, made from the
// compiled interface description at build time.
//
//     palettegen UserInterface.bin out-folder scheme-name
//
// It reads the description's palette ("ui:dynamic-palette" with its colours) alone, computes every colour from
// its defaults and writes, as the item files the product's application data reads:
//     out-folder/uicolor-palette     the palette parameter value, as the palette encodes it
//     out-folder/ui-palette-cache    the palette cache, as the palette writes it
//     out-folder/uicolor-name        the colour scheme's name
// Every byte comes from the framework's own writers, so the defaults read back exactly as a user's files would.
#include <cstdio>
#include <cstring>
#include <string>

#include "Core/CAppData.h"
#include "Core/CApplication.h"
#include "Core/CByteBuffer.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Core/CSystem.h"
#include "Core/CXMLData.h"
#include "Core/CZipStream.h"
#include "Other/CGfxCreators.h"
#include "UI/CDynamicPalette.h"
#include "UI/CUICreators.h"

namespace {

using namespace ulm;

constexpr uint32_t kRawDataId = makeDataId("adat");
constexpr uint16_t kMaxNodeDepth = 256;

// A node whose tag is the wanted one, found by walking the compiled node bytes.
struct SFoundNode
{
    const uint8_t* kind = nullptr; // the node's kind byte
    uint16_t name = 0;
};

struct SWalker
{
    const uint8_t* pos;
    const uint8_t* end;
    const CXMLStringTable& table;
    const CString& wanted;
    SFoundNode found;

    bool take(void* out, size_t n)
    {
        if (size_t(end - pos) < n)
            return false;
        std::memcpy(out, pos, n);
        pos += n;
        return true;
    }
    bool u16(uint16_t& v)
    {
        uint8_t b[2];
        if (!take(b, 2))
            return false;
        v = uint16_t(b[0] | (b[1] << 8));
        return true;
    }
    bool u32(uint32_t& v)
    {
        uint8_t b[4];
        if (!take(b, 4))
            return false;
        v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        return true;
    }
    // One node from its tag on; false on malformed data. While searching, stops at the first node of the
    // wanted tag, leaving pos on its attribute count.
    bool node(int depth, bool searching)
    {
        uint16_t tag = 0, name = 0;
        uint8_t kind = 0;
        if (depth > kMaxNodeDepth || !u16(tag) || !u16(name))
            return false;
        const uint8_t* kindAt = pos;
        if (!take(&kind, 1))
            return false;
        if (kind != 0)
        {
            uint16_t cls = 0;
            uint32_t body = 0;
            if (!u16(cls) || !u32(body) || size_t(end - pos) < body)
                return false;
            pos += body;
            return true;
        }
        const CString* text = table.get(tag);
        if (searching && text && *text == wanted)
        {
            found = {kindAt, name};
            return true;
        }
        uint16_t attributes = 0, children = 0;
        if (!skipAttributes(attributes) || !u16(children))
            return false;
        for (uint16_t i = 0; i < children && !(searching && found.kind); ++i)
            if (!node(depth + 1, searching))
                return false;
        return true;
    }
    bool skipAttributes(uint16_t& attributes)
    {
        if (!u16(attributes) || size_t(end - pos) < 4u * attributes)
            return false;
        pos += 4u * attributes;
        return true;
    }
};

std::string text8(const CString& text)
{
    CByteBuffer utf8;
    text.toUtf8(utf8);
    return utf8.size() > 1 ? std::string(reinterpret_cast<const char*>(utf8.data()), utf8.size() - 1) : std::string();
}

bool fail(const char* what, CError* error = nullptr)
{
    std::fprintf(stderr, "palettegen: %s%s%s\n", what, error ? ": " : "", error ? text8(CError::getText(error)).c_str() : "");
    CError::release(error);
    return false;
}

// The palette's attributes and children as the description loader reads them, leaving out its UI parameters:
// they bind to the plug-in's parameters, which a build has none of.
bool loadPalette(CDynamicPalette& palette, SWalker& walker, CXMLStringTable& table)
{
    CXMLCursor cursor{walker.found.kind, walker.end};
    if (CError* error = readNode(palette, cursor, table, {.skipChildren = true}))
        return fail("the palette's attributes do not read", error);
    if (CError* error = palette.init())
        return fail("the palette does not start", error);
    if (CError* error = palette.postInit())
        return fail("the palette does not start", error);
    walker.pos = walker.found.kind + 1;
    uint16_t attributes = 0, children = 0;
    if (!walker.skipAttributes(attributes) || !walker.u16(children))
        return fail("the palette's node does not read");
    for (uint16_t i = 0; i < children; ++i)
    {
        const uint8_t* at = walker.pos;
        uint16_t tag = 0, name = 0;
        uint8_t kind = 1;
        if (!walker.u16(tag) || !walker.u16(name) || !walker.take(&kind, 1))
            return fail("the palette's children do not read");
        walker.pos = at;
        if (!walker.node(1, false))
            return fail("the palette's children do not read");
        const CString* tagText = table.get(tag);
        const CString* nameText = table.get(name);
        if (kind != 0 || !tagText || !nameText || *tagText == "ui:ui-param")
            continue;
        CObject* child = nullptr;
        if (CError* error = palette.addChild(child, *tagText, *nameText, false))
            return fail("a palette child cannot be made", error);
        CXMLCursor childCursor{at + 4, walker.end};
        if (CError* error = readNode(*child, childCursor, table, {.runInit = true}))
            return fail("a palette child does not load", error);
    }
    if (CError* error = palette.initChilds())
        return fail("the palette does not start", error);
    palette.setState(CObject::kStateRead);
    return true;
}

// The palette read from the description under a plain "ui" object, every colour computed from its defaults.
bool buildPalette(CObject& root, const std::string& descriptionPath, CDynamicPalette*& palette)
{
    std::FILE* file = std::fopen(descriptionPath.c_str(), "rb");
    if (!file)
        return fail("cannot open the description");
    std::string data;
    char chunk[65536];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0 && data.size() < (1u << 30);)
        data.append(chunk, n);
    const bool readFailed = std::ferror(file) != 0;
    std::fclose(file);
    if (readFailed || data.empty() || data.size() >= (1u << 30))
        return fail("cannot read the description, or it is empty or too large");
    CByteBuffer bytes(data.data(), uint32_t(data.size()));

    CMemoryReader reader(bytes.data(), bytes.size());
    CXMLStringTable* table = new CXMLStringTable;
    if (CError* error = readXMLStream(*table, reader))
    {
        table->release();
        return fail("the description's string table does not read", error);
    }
    const uint8_t* nodes = bytes.data() + (bytes.size() - uint32_t(reader.bytesLeft()));
    const CString wanted("ui:dynamic-palette");
    SWalker walker{nodes, bytes.data() + bytes.size(), *table, wanted, {}};
    const bool walked = walker.node(0, true);
    bool ok = false;
    if (!walker.found.kind)
        ok = fail(walked ? "the description holds no palette" : "the description's nodes do not read");
    else
    {
        CObject* ui = nullptr;
        CObject* created = nullptr;
        const CString* name = table->get(walker.found.name);
        // The palette sits below "ui", where its colours look for it.
        if (CError* error = root.addChild(ui, CString("core:object"), CString("ui"), false))
            ok = fail("cannot make the palette's parent", error);
        else if (CError* error = ui->addChild(created, wanted, name ? *name : CString("palette"), false))
            ok = fail("cannot make the palette", error);
        else if (!(palette = dynamic_cast<CDynamicPalette*>(created)))
            ok = fail("the palette's class is not registered");
        else
            ok = loadPalette(*palette, walker, *table);
    }
    table->release();
    if (!ok)
        return false;
    // The empty value: every colour at its defaults, each computed once.
    const uint32_t empty[2] = {1, 0};
    if (CError* error = palette->applyValue(CByteBuffer(empty, sizeof empty)))
        return fail("the palette's colours do not compute", error);
    return true;
}

bool writeDefaults(CDynamicPalette& palette, CAppData& items, const CString& schemeName)
{
    CByteBuffer value;
    if (CError* error = palette.encodeValue(value))
        return fail("the palette value does not encode", error);
    CByteBuffer cache;
    if (CError* error = palette.writeCache(cache))
        return fail("the palette cache does not write", error);
    if (CError* error = items.writeItem(CString("uicolor-palette"), value, nullptr, kRawDataId))
        return fail("cannot write uicolor-palette", error);
    if (CError* error = items.writeItem(CString("ui-palette-cache"), cache, nullptr, kRawDataId))
        return fail("cannot write ui-palette-cache", error);
    if (CError* error = items.writeSharedString(CString("uicolor-name"), schemeName, nullptr))
        return fail("cannot write uicolor-name", error);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf(stderr, "usage: palettegen UserInterface.bin out-folder scheme-name\n");
        return 2;
    }
    std::string folder = argv[2];
    if (folder.empty() || folder[0] != '/')
        return fail("the output folder must be absolute") ? 0 : 1;
    if (folder.back() != '/')
        folder += '/';

    for (CError* error : {addGfxCreators(), addUICreators()})
        if (error)
            return fail("cannot add the class tables", error) ? 0 : 1;
    CClassRegistry::instance().registerAllCreators();
    if (CError* error = CApplication::initSharedObject(emptyString()))
        return fail("cannot make the shared tree", error) ? 0 : 1;
    // The items land straight in the output folder: it is the only application-data folder there is.
    CSystem::setPreferencesRoots(CString::fromUtf8(folder.c_str()), CString());
    CAppData items(CString(), CString(), CString("AppDataLocal_"));
    items.setBundleFolder(CString());

    CObject* root = new CObject;
    root->initRoot(new CNotifyServer);
    CDynamicPalette* palette = nullptr;
    const bool ok = buildPalette(*root, argv[1], palette) &&
                    writeDefaults(*palette, items, CString::fromUtf8(argv[3]));
    root->destroy();
    CApplication::destroySharedObject();
    return ok ? 0 : 1;
}
