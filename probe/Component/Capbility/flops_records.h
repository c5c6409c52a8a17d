// Records of the compute-power (flops) test: the flops command's parameters
// and the result of one measurement, which the flops command prints and the
// fault diagnosis judges.
#ifndef TAMRIX_FLOPS_RECORDS_H
#define TAMRIX_FLOPS_RECORDS_H

#include <cstdint>
#include <string>

// The flops command's parameters.
struct FlopsTestParam {
    int32_t deviceId;     // device (logic) id to test
    int32_t dataType;     // TpbDataType: 0 fp16, 1 bf16, 2 int8, 3 fp32, 4 hf32
    int32_t executeTimes; // 10..80: the kernel loop count in millions
};

// One flops measurement. Callers start from an empty record ({}): the card
// road adds to what it finds.
struct TpbFlopsResult {
    // The measured device id in decimal; on the card road the ids of every
    // device of the card joined by "/" ("0/1/2/3").
    std::string deviceId;
    int64_t executeTimes; // kernel loop iterations of the measurement (summed on the card road)
    int32_t duration;     // milliseconds of the timed executions
    float flops;          // TFLOPS, or TOPS for int8
    float power;          // peak watts while the operators ran; 0 when none was sampled
};

#endif
