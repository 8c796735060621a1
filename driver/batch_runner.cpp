/*
 * Chooses and starts the pipeline for a work type, and supplies the small helpers that pipelines
 * share. Run looks the type up in the work-type table, turns down what cannot be run, and passes
 * the parameter record to the member function for the row's pipeline, whose result code it returns
 * unchanged. The helpers derive file names from the first output, append common option words and
 * estimate a tolerance from a bounding box.
 */
#include "driver/batch_runner.h"

#include <cmath>
#include <cstdio>

#include "driver/work_type.h"
#include "foundation/error.h"
#include "foundation/printf.h"

int KvBatchRunner::Run(KvBatchParameter& parameter) {
    const KvWorkType* row = KvFindWorkType(parameter.workType);
    // 9 is only a keyword's answer: the parser stores 8 for it.
    if (!row || parameter.workType == KV_WORKTYPE_LAYERED_TET_NA) {
        KvErrorPrintf("Error: Unknown work type!\n");
        return KV_ERR_PARAMETER;
    }
    // Only the simple pipeline runs the hole remover as a step; no other work
    // that asks for it may run as if it had removed the holes.
    const bool callsHoleRemover = row->pipeline == KvPipeline::Simple || row->pipeline == KvPipeline::HoleRemover;
    // Tested before the built mark, so a request with hole removal is refused by naming that
    // option rather than the work type.
    if (parameter.holeRemoval && !callsHoleRemover) return RefuseUnavailable("--RMVHOLE");
    if (!row->built) return RefuseUnavailable(row->keyword);
    // A pipeline joins here, and its rows in the work-type table are marked
    // built, once every stage it calls is in the build.
    switch (row->pipeline) {
        case KvPipeline::PackRunOnly: return RunPackRunOnly(parameter);
        case KvPipeline::CellRunOnly: return RunCellRunOnly(parameter);
        case KvPipeline::FixRunOnly: return RunFixRunOnly(parameter);
        case KvPipeline::Simple: return RunSimpleVolumeMesh(parameter);
        case KvPipeline::Cfd: return RunCfdVolumeMesh(parameter);
        case KvPipeline::Cfd2d: return RunCfdVolume2d(parameter);
        case KvPipeline::ShowProperty: return ShowProperty(parameter);
        case KvPipeline::HoleRemover: return RunHoleRemoverOnly(parameter);
        case KvPipeline::MultiVolume: return RunMultiVolumeMesh(parameter);
    }
    return RefuseUnavailable(row->keyword);
}

int KvBatchRunner::RunCfdVolume2d(KvBatchParameter& parameter) {
    const int calledAs = parameter.workType;
    parameter.workType = KvWorkTypeRunAs(calledAs);
    const int result = RunCfdVolumeMesh(parameter);
    parameter.workType = calledAs;
    return result;
}

int KvBatchRunner::RefuseUnavailable(const char* keyword) {
    KvErrorPrintf("Error: Work type %s is not available in this build yet.\n", keyword);
    return KV_ERR_PARAMETER;
}

// The option and its value go in as a pair or not at all; a lone option would take the next word
// as its file name.
void KvBatchRunner::AppendLogOption(KvOptionList& words) const {
    if (logName.GetLength() == 0) return;
    KvString option("-appendlogfile");
    words.Append(option);
    words.Append(logName);
}

// The order matters: the temporary directory needs the folder and base, and the log name may lie
// inside that directory. For output "out/part.ms3" and suffix "_x" the hole-removal file is
// "out/part_x/part_rmh.srm".
void KvBatchRunner::MakeNames(const KvBatchParameter& parameter) {
    parameter.GetOutputFolderAndBase(outputFolder, outputBase, 0);
    parameter.MakeTemporaryDirectoryName(temporaryDirectory, outputFolder, outputBase);
    parameter.MakeLogFileName(logName, temporaryDirectory);
    KvString stem(outputBase);
    KvCutExtension(stem);
    holeRemovalFile.Printf("%s%s_rmh.srm", temporaryDirectory.GetText(), stem.GetText());
    for (const KvString& name : parameter.outputNames) std::printf("Output File Name=%s\n", name.GetText());
    std::printf("Temporary Path=%s\n", temporaryDirectory.GetText());
}

void KvBatchRunner::AppendSizeOption(KvOptionList& words, const KvBatchParameter& parameter) {
    for (const KvString& w : parameter.sizeList) words.Append(w);
}

double KvBatchRunner::EstimateTolerance(const KvVec3& minCorner, const KvVec3& maxCorner) {
    const KvVec3 d = maxCorner - minCorner;
    double size = std::fabs(d.x);
    if (std::fabs(d.y) > size) size = std::fabs(d.y);
    if (std::fabs(d.z) > size) size = std::fabs(d.z);
    double tolerance = 1e-5;
    // Written as negated comparisons so that a NaN size also returns here. A size of 0 must not
    // reach the loop, since multiplying it by ten would never end it.
    if (!(size > 0.0) || !(size < 10000.0)) return tolerance;
    // A largest side of 100 takes two rounds, 1000 and then 10000, and gives 1e-7. The body runs
    // at least once, so a side of 9999 still gives 1e-6.
    do {
        size *= 10.0;
        tolerance /= 10.0;
    } while (size < 10000.0);
    return tolerance;
}
