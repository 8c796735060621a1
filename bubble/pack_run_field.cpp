// The packing stage's size field: which field the options build, the
// automatic uniform sizings, and the modifiers the main run applies.
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "bubble/pack_run_main.h"
#include "bubble/pack_run_parameter.h"
#include "bubble/raw_print.h"
#include "bubble/store.h"
#include "driver/data_exchange.h"
#include "field/graded_field_grid.h"
#include "field/scalar_fields.h"
#include "field/tensor_field.h"
#include "field/tensor_field_grid.h"
#include "foundation/printf.h"
#include "shell/ext_info.h"

namespace {

// The edge of an equilateral triangle of the given area.
double EquilateralEdge(double area) { return 2.0 * std::sqrt(area) / std::sqrt(std::sqrt(3.0)); }

// ":N<min>" and ":X<max>" after the count of "-autotfda", either case.
void ReadAreaLimits(const char* sizing, double& minimum, double& maximum) {
    for (const char* c = std::strchr(sizing, ':'); c; c = std::strchr(c + 1, ':')) {
        const char tag = static_cast<char>(std::toupper(static_cast<unsigned char>(c[1])));
        if (tag == 'N') minimum = std::atof(c + 2);
        if (tag == 'X') maximum = std::atof(c + 2);
    }
}

double TotalArea(const KvShell& shell) {
    double area = 0.0;
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p))
        area += shell.GetAreaOfPolygon(p);
    return area;
}

// The base length b of an automatic sizing (its field size is 0.6 b); 0 when
// the boundary has no area or volume to divide.
double AutoBaseLength(KvBubbleStore& store, const KvPackRunParameter& param) {
    const char* kind = param.tensorFieldKind.GetText();
    const char* sizing = param.tensorFieldSource.GetText();
    const int count = std::atoi(sizing);
    const double n = count > 1 ? count : 1;
    const bool tofu = param.bubbleType == KV_BUBBLE_TOFU;
    if (std::strcmp(kind, "-autotfdu") == 0) {
        KvVec3 lo, hi;
        store.GetEnlargedBoundingBox(lo, hi);
        const KvVec3 d = hi - lo;
        return std::fmax(d.x, std::fmax(d.y, d.z)) / n;
    }
    if (std::strcmp(kind, "-autotfda") == 0) {
        const double area = TotalArea(store.shell);
        if (area < KvTolerance) return 0.0;
        const double h = EquilateralEdge(area / n);
        double minimum = 0.0, maximum = 1e32;
        ReadAreaLimits(sizing, minimum, maximum);
        return minimum > h ? minimum : std::fmin(h, maximum);
    }
    const double volume = store.GetEnclosedVolume();
    if (volume < KvTolerance) return 0.0;
    const double c = std::cbrt(volume / n);
    if (std::strcmp(kind, "-autotfdv") == 0) return tofu ? c : 2.042 * c;
    return tofu ? c : 1.07 * c;
}

KvTensorField* MakeUniform(KvBubbleStore& store, const KvPackRunParameter& param) {
    const double b = AutoBaseLength(store, param);
    if (!(b > 0.0)) return nullptr;
    auto* field = new (std::nothrow) KvUniformField;
    if (field) field->SetSize(0.6 * b);
    return field;
}

// Thickness sizes of an SRM file, or of the exchange-in shell, for the
// boundary's vertices.
KvTensorField* MakeThicknessField(KvBubbleStore& store, const KvPackRunParameter& param, KvDataExchange* in,
                                  bool fromExchange) {
    auto* field = new (std::nothrow) KvSizeOnVertex;
    if (!field) return nullptr;
    int ok = 0;
    if (!fromExchange)
        ok = field->LoadSrm(param.tensorFieldSource.GetText(), &store.shell, 1.0);
    else if (in && in->IsGiven())
        ok = field->SetFromSrmAttribute(&store.shell, in->shell, in->shlExtInfo, 1.0);
    if (ok != 1) {
        delete field;
        return nullptr;
    }
    field->Scale(param.globalScaling);
    return field;
}

void GetShellBox(KvBubbleStore& store, KvVec3& lo, KvVec3& hi) { store.shell.GetBoundingBox(lo, hi); }

// The field as a tensor grid over the boundary's box; the field itself when
// it is one.
KvTensorFieldGrid* AsTensorGrid(KvTensorField* field, KvBubbleStore& store, int nCell) {
    KvVec3 lo, hi;
    GetShellBox(store, lo, hi);
    return static_cast<KvTensorFieldGrid*>(KvConvertToTensorFieldGrid(field, lo, hi, nCell));
}

}  // namespace

KvTensorField* KvPackRunMakeTensorField(KvBubbleStore* store, const KvPackRunParameter& param, KvDataExchange* in) {
    KvBubbleRawPrintf("Making Sizing/Anisotropy/Directionality function.\n");
    if (param.memInTfd == 1 && in && in->tensorFieldSlot && *in->tensorFieldSlot) return *in->tensorFieldSlot;
    const char* kind = param.tensorFieldKind.GetText();
    if (std::strncmp(kind, "-autotfd", 8) == 0) return MakeUniform(*store, param);
    if (std::strcmp(kind, "-srmt") == 0) return MakeThicknessField(*store, param, in, false);
    if (std::strcmp(kind, "-srmtmem") == 0) return MakeThicknessField(*store, param, in, true);
    // The field kinds built from files, curvature and local size requests
    // are refused by the parser until they land.
    return nullptr;
}

KvTensorField* KvPackRunResample(KvBubbleStore* store, KvTensorField* field, int keepOld) {
    if (!field || field->GetFieldType() == KV_FIELD_GRADED_GRID) return field;
    KvPrintf("Resample\n");
    auto* grid = new (std::nothrow) KvGradedFieldGrid;
    if (!grid) return field;
    KvVec3 lo, hi;
    GetShellBox(*store, lo, hi);
    grid->CreateByCellCount(80000, lo, hi);
    grid->SampleFrom(field);
    if (keepOld != 1) delete field;
    return grid;
}

KvTensorField* KvPackRunAdjustFieldOrientation(KvTensorField* field, KvBubbleStore* store, int nCell,
                                               int nThread) {
    KvBubbleRawPrintf("Adjusting TOFU orientation.\n");
    if (!field) return nullptr;
    KvTensorFieldGrid* grid = AsTensorGrid(field, *store, nCell);
    if (!grid) return nullptr;
    KvArray<KvShellVertexHandle> segments;
    store->GetConstEdgeVertexPairList(segments);
    grid->AdjustOrientationForBoundaryAlignment(&store->shell, segments.GetN() / 2, segments.GetArray(), nThread, 0);
    grid->PrepareAllCells();
    return grid;
}

KvTensorField* KvPackRunApplyUdaBox(KvTensorField* field, const KvVec3& boxMin, const KvVec3& boxMax,
                                    const KvVec3& direction, double scaling, KvBubbleStore* store, int nCell) {
    if (!field) return nullptr;
    KvTensorFieldGrid* grid = AsTensorGrid(field, *store, nCell);
    if (!grid) return nullptr;
    grid->ApplyDirectionBox(boxMin, boxMax, direction, scaling);
    grid->PrepareAllCells();
    return grid;
}
