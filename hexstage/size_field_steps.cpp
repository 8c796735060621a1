/*
 * Chooses, converts and adjusts the element-size field of the meshing stage, and saves it when a
 * file name is set. PostProcessSizeField drives the work: a thickness-based grid, if asked for,
 * replaces the earlier field first, then the quality adaptation and the gradation limit work on a
 * graded grid obtained through GradedField, and the save comes last so that the file holds the
 * final sizes. `field` points at the field in use and `ownedField` holds it only when the stage
 * owns it, so a replacement has to update both.
 */
#include "hexstage/size_field_steps.h"

#include <memory>

#include "field/graded_field_grid.h"
#include "foundation/printf.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "hexmesh/wall_thickness.h"
#include "hexstage/batch_run.h"
#include "meshopt/mesh_quality.h"

int KvMeshMakeThicknessBasedGrading(KvHexDominantMesh& mesh, KvGradedFieldGrid& grid, int nGridCell,
                                    const double* angle, const double* minSize, const double* maxSize) {
    KvVec3 lo, hi;
    mesh.GetBoundingBox(lo, hi);
    if (!grid.CreateByCellCount(nGridCell, lo, hi)) return 0;
    // The huge start value marks points that no thickness has reached; the last loop recognises
    // them by their being above `largest`.
    for (int64_t i = 0; i < grid.GetNumNode(); ++i) grid.size[i] = 1e32;
    double largest = 0.0;
    for (KvMeshNodeHandle h = mesh.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = mesh.FindNextNode(h)) {
        double d = 0.0;
        if (!KvMeshEstimateThicknessOnNode(mesh, d, h, angle)) continue;
        grid.LowerCellCorners(mesh.GetNodePosition(h), d);
        if (d > largest) largest = d;
    }
    for (int64_t i = 0; i < grid.GetNumNode(); ++i) {
        double& s = grid.size[i];
        // The cap by `largest` comes before the size limits. With thicknesses 2 and 5 and limits 1
        // and 4, an unreached point goes from 1e32 to 5 and then to 4. If no node gave a
        // thickness, `largest` is 0 and a positive minSize fills the whole grid.
        if (s > largest) s = largest;
        if (s < *minSize)
            s = *minSize;
        else if (s > *maxSize)
            s = *maxSize;
    }
    return 1;
}

KvGradedFieldGrid* KvHdomBatchMakeGradedField(KvHexDominantMesh& mesh, KvTensorField* field) {
    if (!field) return nullptr;
    // The same object comes back here, so a caller must compare pointers before it takes ownership
    // of the result.
    if (field->GetFieldType() == KV_FIELD_GRADED_GRID) return static_cast<KvGradedFieldGrid*>(field);
    auto grid = std::make_unique<KvGradedFieldGrid>();
    KvVec3 lo, hi;
    mesh.GetBoundingBox(lo, hi);
    if (!grid->CreateByCellCount(80000, lo, hi) || !grid->SampleFrom(field)) return nullptr;
    return grid.release();
}

KvGradedFieldGrid* KvHdomBatchRun::GradedField() {
    KvTensorField* current = ownedField ? ownedField.get() : const_cast<KvTensorField*>(field);
    KvGradedFieldGrid* grid = KvHdomBatchMakeGradedField(*mesh, current);
    if (!grid) return nullptr;
    if (grid != current) {
        // The replaced field goes only when the stage owns it; one handed in
        // stays its owner's.
        ownedField.reset(grid);
        field = grid;
    }
    return grid;
}

void KvHdomBatchRun::PostProcessSizeField() {
    if (param.tfdThicknessGrading) {
        auto grid = std::make_unique<KvGradedFieldGrid>();
        const double angle = 0.0;
        if (KvMeshMakeThicknessBasedGrading(*mesh, *grid, param.tfdThicknessGridCell, &angle, &param.tfdSizeMin,
                                            &param.tfdSizeMax)) {
            // `field` is set before the move, because the move empties `grid` and get() would then
            // give null.
            field = grid.get();
            ownedField = std::move(grid);
        }
    }
    if (!field) {
        if (param.saveTfdFileName.GetLength() > 0) ReportWriteFailure("No size field to save.\n");
        return;
    }
    if (param.tfdQualAdpType == 1) {
        // When no graded grid can be made, the step is skipped and the field stays as it was.
        if (KvGradedFieldGrid* grid = GradedField()) {
            if (quality.AdaptFieldToQuality(mesh, grid, param.tfdQualAdpMinScale, param.tfdQualAdpAspectThr) &&
                result)
                result->flag[0] = 1;
        }
    }
    if (param.tfdGradationLimit > KvTolerance) {
        if (KvGradedFieldGrid* grid = GradedField()) KvApplyGradingLimit(grid, param.tfdGradationLimit, 0, nullptr);
    }
    if (param.saveTfdFileName.GetLength() > 0) {
        const char* name = param.saveTfdFileName.GetText();
        if (field->CanSave() != 1 || !field->Save(name)) ReportWriteFailure("Save Error!\n");
    }
}
