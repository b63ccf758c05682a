// Image-set builder: draws the named image sets by code (their sources under Gfx/Imagesets) into set files.
//
//     isbuild out-folder sheet-folder name...
//
// Every set is written as out-folder/<name>.is through the library's set writer, and a PNG of its images, each on
// a cell with its nominal box marked, as sheet-folder/<name>.png.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "../common/GfxTool.h"
#include "Sets.h"

namespace {

void writeSheet(const ulm::CImageSet& set, const std::string& path)
{
    int32_t cellW = 8, cellH = 8, count = 0;
    for (int32_t i = 0; i < set.getImageCount(); ++i)
        if (const ulm::CImage* image = set.getImage(i); image && !image->layers.isEmpty())
        {
            const ulm::CImageLayer& l = *image->layers[0];
            cellW = std::max(cellW, l.width + l.extraWidth + 8);
            cellH = std::max(cellH, l.height + l.extraHeight + 8);
            ++count;
        }
    const int32_t columns = std::max(1, std::min(count, std::max(1, 1600 / cellW)));
    const int32_t rows = std::max(1, (count + columns - 1) / columns);
    gfxtool::Sheet sheet(columns * cellW, rows * cellH, 150);
    int32_t n = 0;
    for (int32_t i = 0; i < set.getImageCount(); ++i)
    {
        const ulm::CImage* image = set.getImage(i);
        if (!image || image->layers.isEmpty())
            continue;
        const ulm::CImageLayer& l = *image->layers[0];
        const int32_t x = (n % columns) * cellW + 4, y = (n / columns) * cellH + 4;
        ++n;
        sheet.fill(x, y, l.width + l.extraWidth, l.height + l.extraHeight, 175, 175, 190);
        sheet.put(l, x + l.originX, y + l.originY);
    }
    sheet.write(path);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
    {
        std::fprintf(stderr, "usage: isbuild out-folder sheet-folder name...\n");
        return 2;
    }
    try
    {
        for (int a = 3; a < argc; ++a)
        {
            const isb::SetSource* source = isb::setSources();
            while (source && std::strcmp(source->name, argv[a]) != 0)
                source = source->nextSource;
            if (!source)
                throw ToolFailure{std::string("no source for the image set ") + argv[a]};
            ulm::CImageSet set;
            isb::SetBuilder builder(set);
            source->draw(builder);
            const std::string out = std::string(argv[1]) + "/" + argv[a] + ".is";
            gfxtool::check(set.save(ulm::CString(out.c_str())), out);
            writeSheet(set, std::string(argv[2]) + "/" + argv[a] + ".png");
        }
    }
    catch (const ToolFailure& f)
    {
        std::fprintf(stderr, "isbuild: %s\n", f.message.c_str());
        return 1;
    }
    return 0;
}
