/*
 * tamrix_platform_abi.h - the C interface of the three platform libraries
 * that tamrix-probe opens at run time:
 *
 *   libzvcl.so      device management (cards, chips, sensors, health, ECC)
 *   libtamrixcl.so  NPU runtime and operators (devices, memory, copies,
 *                   streams, events, tensors, kernels)
 *   libruntime.so   low-level runtime (P2P memory, peer access, physical ids)
 *
 * The probe never links against these libraries; it binds every function by
 * name with dlsym. This header is the single description of what crosses that
 * boundary: the records with their byte layout, the 32-bit enumerations, the
 * result codes the probe relies on, and one prototype plus one function-pointer
 * type per function. The probe's bindings and the simulated platform in sim/
 * both include it, so the two cannot drift apart.
 *
 * Conventions
 *  - Every function returns 0 on success unless its comment says otherwise.
 *  - Enumerations are passed as 32-bit integers (int32_t typedefs with named
 *    constants), never as C enum types, whose size is up to the compiler.
 *  - Records are little-endian, NUL-terminated text fields never exceed their
 *    array, and every layout below is checked at compile time.
 *  - Where the interface leaves a record, a value or a code open, this header
 *    fixes it once; such places say "(fixed here)".
 *
 * Usable from C (gnu11) and C++17.
 */
#ifndef TAMRIX_PLATFORM_ABI_H
#define TAMRIX_PLATFORM_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define TAMRIX_ABI_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define TAMRIX_ABI_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* Every platform function is exported with default visibility, so a library
 * built with -fvisibility=hidden exports exactly the functions declared here. */
#define TAMRIX_PLATFORM_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* ======================================================================== */
/* Device-management library "libzvcl.so"                                    */
/* ======================================================================== */

/* --- Result codes (fixed here; the probe tests only 0, -8002 and -8255) --- */
#define ZVCL_OK 0
#define ZVCL_ERR_INVALID_PARAMETER (-8001) /* null pointer, bad length, unknown type */
/* The query is not available in a container or on a virtual machine:
 * zvcl_get_all_device_count answers it there, and the probe's fault diagnosis
 * then reports that it can not look for lost devices. */
#define ZVCL_ERR_NOT_SUPPORT_IN_VM (-8002)
#define ZVCL_ERR_INNER (-8005)          /* generic failure inside the library */
#define ZVCL_ERR_INVALID_DEVICE (-8007) /* card id or chip index does not exist */
#define ZVCL_ERR_NO_INFORMATION                                                                                        \
    (-8009) /* the device has no such value (no label,                                                                 \
               no version, unknown error code) */
/* The query is not supported on this device; zvcl_get_all_device_count
 * answers it on a SoC machine, where the probe's fault diagnosis reports that
 * it can not look for lost devices. */
#define ZVCL_ERR_NOT_SUPPORT (-8255)

/* --- 32-bit enumerations --- */

/* Frequency kinds of zvcl_get_device_frequency (2 fixed by the probe, rest fixed here). */
typedef int32_t zvcl_freq_type;
#define ZVCL_FREQ_DDR 1
#define ZVCL_FREQ_CTRL_CPU 2 /* control CPU frequency, MHz */
#define ZVCL_FREQ_HBM 3
#define ZVCL_FREQ_AICORE_CURRENT 4
#define ZVCL_FREQ_AICORE_MAX 5
#define ZVCL_FREQ_VECTOR_CORE 6

/* Die kinds of zvcl_get_device_die_v2 (the probe passes 1). */
typedef int32_t zvcl_die_type;
#define ZVCL_DIE_VDIE 0
#define ZVCL_DIE_SOC 1

/* Firmware components of zvcl_get_device_component_static_version. */
typedef int32_t zvcl_component_type;
#define ZVCL_COMPONENT_UEFI 3
#define ZVCL_COMPONENT_IMU 8
#define ZVCL_COMPONENT_TBOOT1A 11
#define ZVCL_COMPONENT_TRELINK 18

/* Memory kinds of the ECC queries (zvcl_get_ecc_info takes the same values as
 * a plain int). */
typedef int32_t zvcl_device_type;
#define ZVCL_DEVICE_TYPE_DDR 0
#define ZVCL_DEVICE_TYPE_SRAM 1
#define ZVCL_DEVICE_TYPE_HBM 2
#define ZVCL_DEVICE_TYPE_NPU 3

/* Main commands of zvcl_get_device_info (bound by the probe, never called). */
typedef int32_t zvcl_main_cmd;
#define ZVCL_MAIN_CMD_CHIP_INF 12
#define ZVCL_MAIN_CMD_HBM 16

/* Usage kinds of zvcl_get_device_utilization_rate (a plain int). */
#define ZVCL_USAGE_MEMORY 1
#define ZVCL_USAGE_AICORE 2
#define ZVCL_USAGE_AICPU 3
#define ZVCL_USAGE_CTRL_CPU 4
#define ZVCL_USAGE_MEMORY_BANDWIDTH 5
#define ZVCL_USAGE_HBM 6
#define ZVCL_USAGE_HBM_BANDWIDTH 8

/* Driver and firmware compatibility of a chip (zvcl_get_device_compatibility):
 * one 32-bit status word (fixed here). */
typedef int32_t zvcl_device_compat;
#define ZVCL_COMPAT_OK 1
#define ZVCL_COMPAT_INCOMPATIBLE 2
#define ZVCL_COMPAT_UNKNOWN 3

/* Network health of a chip (zvcl_get_device_network_health): one 32-bit
 * detect code (fixed here); 0 is healthy. */
typedef int32_t zvcl_rdfx_detect_result;
#define ZVCL_RDFX_DETECT_OK 0
#define ZVCL_RDFX_DETECT_SOCK_FAIL 1
#define ZVCL_RDFX_DETECT_RECV_TIMEOUT 2
#define ZVCL_RDFX_DETECT_UNREACH 3
#define ZVCL_RDFX_DETECT_TIME_EXCEEDED 4
#define ZVCL_RDFX_DETECT_FAULT 5
#define ZVCL_RDFX_DETECT_INIT 6
#define ZVCL_RDFX_DETECT_THREAD_ERR 7
#define ZVCL_RDFX_DETECT_IP_SET 8

/* --- Records --- */

#define ZVCL_ELABEL_TEXT_LEN 256

/* Card electronic label, version 2: five texts of 256 bytes (1280 bytes).
 * The probe reads the texts at 0, 256, 512 and 1024. */
typedef struct zvcl_elabel_info {
    char product_name[ZVCL_ELABEL_TEXT_LEN];     /* offset    0 */
    char model[ZVCL_ELABEL_TEXT_LEN];            /* offset  256 */
    char manufacturer[ZVCL_ELABEL_TEXT_LEN];     /* offset  512 */
    char manufacture_date[ZVCL_ELABEL_TEXT_LEN]; /* offset  768, not read */
    char serial_number[ZVCL_ELABEL_TEXT_LEN];    /* offset 1024 */
} zvcl_elabel_info;

/* Card electronic label, version 1: four texts of 256 bytes (1024 bytes). */
typedef struct zvcl_elabel_info_stru {
    char product_name[ZVCL_ELABEL_TEXT_LEN];  /* offset   0 */
    char model[ZVCL_ELABEL_TEXT_LEN];         /* offset 256 */
    char manufacturer[ZVCL_ELABEL_TEXT_LEN];  /* offset 512 */
    char serial_number[ZVCL_ELABEL_TEXT_LEN]; /* offset 768 */
} zvcl_elabel_info_stru;

/* PCIe identity and address of a chip (64 bytes). */
typedef struct zvcl_pcie_info_all {
    uint32_t venderid;     /* offset  0: PCI vendor id */
    uint32_t subvenderid;  /* offset  4: subsystem vendor id */
    uint32_t deviceid;     /* offset  8: PCI device id */
    uint32_t subdeviceid;  /* offset 12: subsystem id */
    int32_t domain;        /* offset 16: PCI domain (signed) */
    uint32_t bdf_busid;    /* offset 20 */
    uint32_t bdf_deviceid; /* offset 24 */
    uint32_t bdf_funcid;   /* offset 28 */
    uint8_t reserve[32];   /* offset 32 */
} zvcl_pcie_info_all;

/* Older PCIe identity record of zvcl_get_pcie_info (bound, never read;
 * layout fixed here, 28 bytes). */
typedef struct zvcl_tag_pcie_idinfo {
    uint32_t deviceid;
    uint32_t venderid;
    uint32_t subvenderid;
    uint32_t subdeviceid;
    uint32_t bdf_deviceid;
    uint32_t bdf_busid;
    uint32_t bdf_funcid;
} zvcl_tag_pcie_idinfo;

#define ZVCL_CHIP_INFO_TEXT_LEN 32

/* Chip information (96 bytes, layout fixed here). The probe reads only the
 * chip name at offset 32 and does not zero the record before the call; the
 * library fills all three texts, each NUL-terminated within its field. */
typedef struct zvcl_chip_info {
    char chip_type[ZVCL_CHIP_INFO_TEXT_LEN]; /* offset  0, e.g. "Tamrix" */
    char chip_name[ZVCL_CHIP_INFO_TEXT_LEN]; /* offset 32, e.g. "520P1" */
    char chip_ver[ZVCL_CHIP_INFO_TEXT_LEN];  /* offset 64, e.g. "V1" */
} zvcl_chip_info;

/* Memory of a chip (112 bytes; fields after offset 20 fixed here). */
typedef struct zvcl_get_memory_info_stru {
    uint64_t memory_size;      /* offset  0: total, MB */
    uint64_t memory_available; /* offset  8: available, MB */
    uint32_t freq;             /* offset 16: memory frequency, MHz */
    uint32_t reserve0;         /* offset 20 */
    uint64_t hugepagesize;     /* offset 24: KB */
    uint64_t hugepages_total;  /* offset 32 */
    uint64_t hugepages_free;   /* offset 40 */
    uint32_t utiliza;          /* offset 48: percent */
    uint8_t reserve[60];       /* offset 52 */
} zvcl_get_memory_info_stru;

/* Board information (16 bytes; the probe reads the board id only). */
typedef struct zvcl_board_info {
    uint32_t board_id; /* offset  0 */
    uint32_t pcb_id;   /* offset  4 */
    uint32_t bom_id;   /* offset  8 */
    uint32_t slot_id;  /* offset 12 */
} zvcl_board_info;

/* Die id: five 32-bit words (20 bytes). */
#define ZVCL_DIE_ID_WORDS 5
typedef struct zvcl_die_id {
    uint32_t soc_die[ZVCL_DIE_ID_WORDS];
} zvcl_die_id;

/* ECC state of one memory kind (12 bytes), zvcl_get_ecc_info. */
typedef struct zvsl_ecc_info_stru {
    int32_t enable_flag;           /* offset 0: non-zero = ECC enabled */
    uint32_t single_bit_error_cnt; /* offset 4 */
    uint32_t double_bit_error_cnt; /* offset 8 */
} zvsl_ecc_info_stru;

/* ECC counters of one memory kind (28 bytes), zvcl_get_device_ecc_info. The
 * probe reads the seventh word only; the other names are fixed here. */
typedef struct zvcl_ecc_info {
    uint32_t enable_flag;                /* offset  0 */
    uint32_t single_bit_error_cnt;       /* offset  4 */
    uint32_t double_bit_error_cnt;       /* offset  8 */
    uint32_t total_single_bit_error_cnt; /* offset 12 */
    uint32_t total_double_bit_error_cnt; /* offset 16 */
    uint32_t realtime_isolated_rows;     /* offset 20 */
    uint32_t history_isolated_rows;      /* offset 24 */
} zvcl_ecc_info;

/* One multi-ECC error record (28 bytes, packed). The probe reads the HBMC
 * number at 8, the row at 13 (unaligned) and the word at 16 (bits 0-3 bank,
 * bit 4 SID); the other fields are fixed here. */
#pragma pack(push, 1)
typedef struct zvcl_ecc_common_data {
    uint32_t physical_addr_low;  /* offset  0 */
    uint32_t physical_addr_high; /* offset  4 */
    uint32_t hbmc;               /* offset  8: HBM controller */
    uint8_t stack_pc;            /* offset 12 */
    uint16_t row;                /* offset 13 */
    uint8_t column_low;          /* offset 15 */
    uint32_t bank_sid;           /* offset 16: bits 0-3 bank, bit 4 SID */
    uint32_t error_count;        /* offset 20 */
    uint32_t timestamp;          /* offset 24: seconds */
} zvcl_ecc_common_data;
#pragma pack(pop)

#define ZVCL_ECC_BANK_MASK 0x0Fu
#define ZVCL_ECC_SID_SHIFT 4

/* --- Functions ---
 *
 * card is a card id as listed by zvcl_get_card_list, chip the chip's index
 * within its card (0, 1, ...). Every function returns 0 on success or a
 * ZVCL_ERR_* code; out-parameters are written only on success.
 *
 * List functions never write more than their capacity argument: the count
 * tells how many entries exist, min(count, capacity) are written.
 *
 * The lists below are in the probe's binding order. The first 28 functions
 * are required: a library that lacks one is unusable. The other 9 are
 * optional: their absence must be met in an orderly way.
 *
 * X(return type, name, parameter list)
 */
#define TAMRIX_ZVCL_REQUIRED_FUNCTIONS(X)                                                                              \
    X(int, zvcl_init, (void))                                                                                          \
    /* card ids, abnormal cards as negative entries; capacity = len */                                                 \
    X(int, zvcl_get_card_num_list, (int *card_num, int *card_list, int list_len))                                      \
    X(int, zvcl_get_card_elabel, (int card_id, zvcl_elabel_info_stru *elabel))                                         \
    X(int, zvcl_get_device_num_in_card, (int card_id, int *device_num))                                                \
    X(int, zvcl_get_pcie_info, (int card_id, int device_id, zvcl_tag_pcie_idinfo *info))                               \
    X(int, zvcl_get_device_pcie_info_v2, (int card_id, int device_id, zvcl_pcie_info_all *info))                       \
    /* card power in tenths of a watt */                                                                               \
    X(int, zvcl_mcu_get_power_info, (int card_id, int *power))                                                         \
    /* chip power in tenths of a watt */                                                                               \
    X(int, zvcl_get_device_power_info, (int card_id, int device_id, int *power))                                       \
    X(int, zvcl_get_device_board_id, (int card_id, int device_id, unsigned int *board_id))                             \
    X(int, zvcl_get_device_health, (int card_id, int device_id, unsigned int *health))                                 \
    /* codes: room for 128 entries unless *len > 0 says less (fixed here); on success                                  \
     *len holds the number of codes written */                                                                         \
    X(int, zvcl_get_device_errorcode,                                                                                  \
      (int card_id, int device_id, int *error_count, unsigned int *error_code, int *len))                              \
    X(int, zvcl_get_device_errorinfo,                                                                                  \
      (int card_id, int device_id, int error_code, unsigned char *error_info, int buf_size))                           \
    X(int, zvcl_get_device_chip_info, (int card_id, int device_id, zvcl_chip_info *chip_info))                         \
    X(int, zvcl_get_card_list, (int *card_num, int *card_list, int list_len))                                          \
    X(int, zvcl_get_device_memory_info_v3, (int card_id, int device_id, zvcl_get_memory_info_stru *memory_info))       \
    X(int, zvcl_get_device_frequency, (int card_id, int device_id, zvcl_freq_type type, unsigned int *frequency))      \
    /* percent of the given ZVCL_USAGE_* kind */                                                                       \
    X(int, zvcl_get_device_utilization_rate,                                                                           \
      (int card_id, int device_id, int device_type, unsigned int *utilization_rate))                                   \
    X(int, zvcl_get_device_die_v2, (int card_id, int device_id, zvcl_die_type type, zvcl_die_id *die_id))              \
    X(int, zvcl_get_device_errorcode_v2,                                                                               \
      (int card_id, int device_id, int *error_count, unsigned int *error_code_list, unsigned int list_len))            \
    X(int, zvcl_get_device_errorcode_string,                                                                           \
      (int card_id, int device_id, unsigned int error_code, unsigned char *error_info, int buf_size))                  \
    X(int, zvcl_get_ecc_info, (int card_id, int device_id, int device_type, zvsl_ecc_info_stru *ecc_info))             \
    /* hundredths of a volt */                                                                                         \
    X(int, zvcl_get_device_voltage, (int card_id, int device_id, unsigned int *voltage))                               \
    /* degrees Celsius */                                                                                              \
    X(int, zvcl_get_device_temperature, (int card_id, int device_id, int *temperature))                                \
    X(int, zvcl_get_device_network_health, (int card_id, int device_id, zvcl_rdfx_detect_result *result))              \
    X(int, zvcl_get_device_board_info, (int card_id, int device_id, zvcl_board_info *info))                            \
    X(int, zvcl_get_device_info,                                                                                       \
      (int card_id, int device_id, zvcl_main_cmd main_cmd, unsigned int sub_cmd, void *buf, unsigned int *size))       \
    /* NUL-terminated driver version, at most len - 1 characters */                                                    \
    X(int, zvcl_get_driver_version, (char *driver_version, unsigned int len))                                          \
    X(int, zvcl_get_device_component_static_version,                                                                   \
      (int card_id, int device_id, zvcl_component_type component, unsigned char *version_str, unsigned int len))

#define TAMRIX_ZVCL_OPTIONAL_FUNCTIONS(X)                                                                              \
    X(int, zvcl_get_device_compatibility, (int card_id, int device_id, zvcl_device_compat *compatibility))             \
    X(int, zvcl_get_driver_health, (unsigned int *health))                                                             \
    X(int, zvcl_get_driver_errorcode, (int *error_count, unsigned int *error_code_list, unsigned int list_len))        \
    /* 16-byte CPU configuration: byte 0 control CPUs, 1 data CPUs, 2 AI CPUs, 3 TS CPUs;                              \
       ZVCL_ERR_NOT_SUPPORT where the chip has no such configuration */                                                \
    X(int, zvcl_get_device_cpu_num_config, (int card_id, int device_id, unsigned char *buf, unsigned int buf_size))    \
    X(int, zvcl_get_device_logic_id, (int *logic_id, int card_id, int device_id))                                      \
    X(int, zvcl_get_card_elabel_v2, (int card_id, zvcl_elabel_info *elabel))                                           \
    X(int, zvcl_get_all_device_count, (int *all_device_count))                                                         \
    /* multi-ECC records of a card; *count in: ignored, out: records that exist;                                       \
       the caller's array must hold 64 records (fixed here) */                                                         \
    X(int, zvcl_get_multi_ecc_record_info,                                                                             \
      (int card_id, unsigned int *record_count, unsigned char read_type, unsigned char module_type,                    \
       zvcl_ecc_common_data *records))                                                                                 \
    X(int, zvcl_get_device_ecc_info,                                                                                   \
      (int card_id, int device_id, zvcl_device_type device_type, zvcl_ecc_info *ecc_info))

#define ZVCL_REQUIRED_FUNCTION_COUNT 28
#define ZVCL_OPTIONAL_FUNCTION_COUNT 9
#define ZVCL_MULTI_ECC_RECORD_CAPACITY 64

/* ======================================================================== */
/* NPU runtime and operator library "libtamrixcl.so"                         */
/* ======================================================================== */

/* --- Result codes (fixed here, apart from the ones the probe names) --- */
#define TMC_SUCCESS 0
#define TMC_ERROR_INVALID_PARAM 100000 /* null pointer, bad size, unknown enum */
#define TMC_ERROR_UNINITIALIZE 100001  /* tmcInit not called (or finalised) */
#define TMC_ERROR_REPEAT_INITIALIZE 100002
#define TMC_ERROR_INVALID_FILE 100003      /* kernel binary not in the kernel format */
#define TMC_ERROR_OP_NOT_REGISTERED 100007 /* no compile function for the op type */
#define TMC_ERROR_KERNEL_NOT_FOUND 100008  /* the kernel id names no created kernel */
#define TMC_ERROR_KERNEL_ARGS 100009       /* arguments do not fit the kernel */
#define TMC_ERROR_OP_SHAPE 100010          /* tensors do not fit the kernel */
#define TMC_ERROR_COMPILE_FUNC_REGISTERED                                                                              \
    100030 /* op type already has a compile function;                                                                  \
              the probe counts it as success */
#define TMC_ERROR_KERNEL_ALREADY_CREATED                                                                               \
    100031                                     /* kernel id already created; counted as                                \
                                                  success: the runtime takes this binary                               \
                                                  too and releases it at once */
#define TMC_ERROR_RT_INVALID_DEVICE 107001     /* device id out of range */
#define TMC_ERROR_RT_NO_DEVICE 107002          /* calling thread has no current device */
#define TMC_ERROR_RT_INVALID_HANDLE 107003     /* unknown stream, event or memory */
#define TMC_ERROR_RT_EVENT_NOT_COMPLETE 107004 /* event not recorded or not reached yet */
#define TMC_ERROR_RT_P2P_NOT_ENABLED 107005    /* peer access missing in one direction */
#define TMC_ERROR_RT_MEMCPY_KIND 107006        /* pointers do not match the copy kind */
#define TMC_ERROR_RT_OUT_OF_RANGE                                                                                      \
    107007                                    /* count beyond the destination size or                                  \
                                                 beyond an allocation */
#define TMC_ERROR_RT_MEMORY_ALLOCATION 200000 /* device or host memory exhausted */
#define TMC_ERROR_RT_FEATURE_NOT_SUPPORT                                                                               \
    200001 /* tmcrtResetDeviceWithoutTsdVXX: use                                                                       \
              tmcrtResetDevice instead */
#define TMC_ERROR_RT_INTERNAL 500000

/* --- 32-bit enumerations --- */

typedef int32_t tmcDataType;
#define TMC_DT_FLOAT 0 /* 32-bit float */
#define TMC_DT_FLOAT16 1
#define TMC_DT_INT8 2
#define TMC_DT_INT32 3

typedef int32_t tmcFormat;
#define TMC_FORMAT_NCHW 0
#define TMC_FORMAT_NHWC 1
#define TMC_FORMAT_ND 2

typedef int32_t tmcEngineType;
#define TMC_ENGINE_SYS 0
#define TMC_ENGINE_AICORE 1
#define TMC_ENGINE_VECTOR 2

typedef int32_t tmcrtRunMode;
#define TMCRT_RUN_MODE_DEVICE 0 /* the program runs on the device side */
#define TMCRT_RUN_MODE_HOST 1

typedef int32_t tmcrtMemMallocPolicy;
#define TMCRT_MEM_MALLOC_HUGE_FIRST 0
#define TMCRT_MEM_MALLOC_HUGE_ONLY 1
#define TMCRT_MEM_MALLOC_NORMAL_ONLY 2

typedef int32_t tmcrtMemcpyKind;
#define TMCRT_MEMCPY_HOST_TO_HOST 0
#define TMCRT_MEMCPY_HOST_TO_DEVICE 1
#define TMCRT_MEMCPY_DEVICE_TO_HOST 2
#define TMCRT_MEMCPY_DEVICE_TO_DEVICE 3 /* also between devices (peer to peer) */

/* --- Opaque handles: created and destroyed by the library only --- */
typedef struct tmcTensorDesc tmcTensorDesc;
typedef struct tmcDataBuffer tmcDataBuffer;
typedef struct tmcopAttr tmcopAttr;
typedef struct tmcopKernelDesc tmcopKernelDesc;

/* Compile function of an operator type. The runtime calls it on the caller's
 * thread from tmcopUpdateParams (and from an execution of an op type that was
 * not compiled yet); it must call tmcopSetKernelArgs with kernel_desc. */
typedef int (*tmcopCompileFunc)(int num_inputs, const tmcTensorDesc *const input_desc[], int num_outputs,
                                const tmcTensorDesc *const output_desc[], const tmcopAttr *attr,
                                tmcopKernelDesc *kernel_desc);

/* Releases a kernel binary handed to tmcopCreateKernel; called exactly once,
 * with the pointer and the length given there. */
typedef void (*tmcopKernelDeallocator)(void *data, unsigned long length);

/* --- Functions, in the probe's binding order ---
 *
 * Streams and events are void* handles. A stream belongs to the device that
 * was current on the creating thread; its work runs in order.
 * Members 30 to 33 are optional, all others required.
 */
#define TAMRIX_TMC_FUNCTIONS_0_TO_29(X)                                                                                \
    X(int, tmcInit, (const char *config_path))                                                                         \
    /* on success (and on TMC_ERROR_KERNEL_ALREADY_CREATED) the runtime owns bin_data and                              \
       releases it through deallocator, exactly once */                                                                \
    X(int, tmcopCreateKernel,                                                                                          \
      (const char *op_type, const char *kernel_id, const char *kernel_name, void *bin_data, int bin_size,              \
       tmcEngineType engine_type, tmcopKernelDeallocator deallocator))                                                 \
    X(int, tmcopSetAttrInt, (tmcopAttr * attr, const char *name, long value))                                          \
    /* half-precision bits of value (round to nearest even); not a status */                                           \
    X(unsigned short, tmcFloatToFloat16, (float value))                                                                \
    X(int, tmcopSetKernelArgs,                                                                                         \
      (tmcopKernelDesc * kernel_desc, const char *kernel_id, unsigned int block_dim, const void *args,                 \
       unsigned int arg_size))                                                                                         \
    X(int, tmcopRegisterCompileFunc, (const char *op_type, tmcopCompileFunc func))                                     \
    X(int, tmcrtGetRunMode, (tmcrtRunMode * run_mode))                                                                 \
    /* makes device_id current for the calling thread */                                                               \
    X(int, tmcrtSetDevice, (int device_id))                                                                            \
    X(int, tmcrtResetDevice, (int device_id))                                                                          \
    /* returns NULL on failure */                                                                                      \
    X(tmcopAttr *, tmcopCreateAttr, (void))                                                                            \
    X(void, tmcDestroyTensorDesc, (const tmcTensorDesc *desc))                                                         \
    X(void, tmcopDestroyAttr, (const tmcopAttr *attr))                                                                 \
    /* returns NULL on failure; dims is read during the call only */                                                   \
    X(tmcTensorDesc *, tmcCreateTensorDesc, (tmcDataType data_type, int num_dims, const long *dims, tmcFormat format)) \
    X(int, tmcDestroyDataBuffer, (const tmcDataBuffer *data_buffer))                                                   \
    X(int, tmcrtFree, (void *dev_ptr))                                                                                 \
    X(int, tmcrtFreeHost, (void *host_ptr))                                                                            \
    /* device memory on the calling thread's current device */                                                         \
    X(int, tmcrtMalloc, (void **dev_ptr, unsigned long size, tmcrtMemMallocPolicy policy))                             \
    /* returns NULL on failure; the buffer does not own data */                                                        \
    X(tmcDataBuffer *, tmcCreateDataBuffer, (void *data, unsigned long size))                                          \
    X(int, tmcrtMallocHost, (void **host_ptr, unsigned long size))                                                     \
    /* bytes of the tensor, 0 for NULL */                                                                              \
    X(unsigned long, tmcGetTensorDescSize, (const tmcTensorDesc *desc))                                                \
    X(int, tmcopUpdateParams,                                                                                          \
      (const char *op_type, int num_inputs, const tmcTensorDesc *const input_desc[], int num_outputs,                  \
       const tmcTensorDesc *const output_desc[], const tmcopAttr *attr))                                               \
    X(int, tmcFinalize, (void))                                                                                        \
    /* queues one execution on stream (NULL: the device's default stream) */                                           \
    X(int, tmcopExecute,                                                                                               \
      (const char *op_type, int num_inputs, const tmcTensorDesc *const input_desc[],                                   \
       const tmcDataBuffer *const inputs[], int num_outputs, const tmcTensorDesc *const output_desc[],                 \
       tmcDataBuffer *const outputs[], const tmcopAttr *attr, void *stream))                                           \
    X(int, tmcrtSynchronizeStream, (void *stream))                                                                     \
    /* returns once the copy is complete; count must not exceed dest_max */                                            \
    X(int, tmcrtMemcpy,                                                                                                \
      (void *dst, unsigned long dest_max, const void *src, unsigned long count, tmcrtMemcpyKind kind))                 \
    X(int, tmcrtCreateStream, (void **stream))                                                                         \
    X(int, tmcrtDestroyStream, (void *stream))                                                                         \
    X(int, tmcrtDestroyEvent, (void *event))                                                                           \
    X(int, tmcrtMemcpyAsync,                                                                                           \
      (void *dst, unsigned long dest_max, const void *src, unsigned long count, tmcrtMemcpyKind kind, void *stream))   \
    /* fills count bytes with value; count must not exceed dest_max */                                                 \
    X(int, tmcrtMemset, (void *dev_ptr, unsigned long dest_max, int value, unsigned long count))

#define TAMRIX_TMC_OPTIONAL_FUNCTIONS(X)                                                                               \
    X(int, tmcrtSetDeviceWithoutTsdVXX, (int device_id))                                                               \
    /* TMC_ERROR_RT_FEATURE_NOT_SUPPORT: release with tmcrtResetDevice instead */                                      \
    X(int, tmcrtResetDeviceWithoutTsdVXX, (int device_id))                                                             \
    X(int, tmcopExecuteV2,                                                                                             \
      (const char *op_type, int num_inputs, tmcTensorDesc *input_desc[], tmcDataBuffer *inputs[], int num_outputs,     \
       tmcTensorDesc *output_desc[], tmcDataBuffer *outputs[], tmcopAttr *attr, void *stream))                         \
    X(int, tmcrtMemsetAsync, (void *dev_ptr, unsigned long dest_max, int value, unsigned long count, void *stream))

#define TAMRIX_TMC_FUNCTIONS_34_TO_38(X)                                                                               \
    X(int, tmcrtCreateEvent, (void **event))                                                                           \
    /* the event takes its time stamp when the stream's work reaches it */                                             \
    X(int, tmcrtRecordEvent, (void *event, void *stream))                                                              \
    /* milliseconds between two completed events */                                                                    \
    X(int, tmcrtEventElapsedTime, (float *ms, void *start, void *end))                                                 \
    X(int, tmcrtResetEvent, (void *event, void *stream))                                                               \
    X(int, tmcopUnregisterCompileFunc, (const char *op_type))

/* All 39 functions in binding order; the required ones without the optional. */
#define TAMRIX_TMC_FUNCTIONS(X)                                                                                        \
    TAMRIX_TMC_FUNCTIONS_0_TO_29(X)                                                                                    \
    TAMRIX_TMC_OPTIONAL_FUNCTIONS(X)                                                                                   \
    TAMRIX_TMC_FUNCTIONS_34_TO_38(X)
#define TAMRIX_TMC_REQUIRED_FUNCTIONS(X)                                                                               \
    TAMRIX_TMC_FUNCTIONS_0_TO_29(X)                                                                                    \
    TAMRIX_TMC_FUNCTIONS_34_TO_38(X)

#define TMC_REQUIRED_FUNCTION_COUNT 35
#define TMC_OPTIONAL_FUNCTION_COUNT 4

/* ======================================================================== */
/* Runtime library "libruntime.so"                                           */
/* ======================================================================== */

/* The library's 32-bit result; 0 is success. The failure values are the
 * TMC_ERROR_RT_* codes above. */
typedef int32_t tagRtError;
#define RT_ERROR_NONE 0

/* Memory types of rtMalloc (16 fixed by the probe, rest fixed here). */
#define RT_MEMORY_DEFAULT 0
#define RT_MEMORY_HBM 2
#define RT_MEMORY_P2P_HBM 16 /* device memory that peers may copy from and to */

/* All three are required. */
#define TAMRIX_RT_FUNCTIONS(X)                                                                                         \
    /* memory on the calling thread's current device */                                                                \
    X(tagRtError, rtMalloc, (void **dev_ptr, unsigned long size, unsigned int mem_type))                               \
    /* lets device_id access the device whose physical id is peer_phy_id */                                            \
    X(tagRtError, rtEnableP2P, (unsigned int device_id, unsigned int peer_phy_id))                                     \
    X(tagRtError, rtGetDevicePhyIdByIndex, (unsigned int device_index, unsigned int *phy_id))

#define RT_FUNCTION_COUNT 3

/* ======================================================================== */
/* Prototypes and function-pointer types                                      */
/* ======================================================================== */

/* For every function f: the prototype, and `f_fn`, a pointer to it. */
#define TAMRIX_ABI_DECLARE_PROTOTYPE(ret, name, params) TAMRIX_PLATFORM_API ret name params;
#define TAMRIX_ABI_DECLARE_POINTER(ret, name, params) typedef ret(*name##_fn) params;

TAMRIX_ZVCL_REQUIRED_FUNCTIONS(TAMRIX_ABI_DECLARE_PROTOTYPE)
TAMRIX_ZVCL_OPTIONAL_FUNCTIONS(TAMRIX_ABI_DECLARE_PROTOTYPE)
TAMRIX_TMC_FUNCTIONS(TAMRIX_ABI_DECLARE_PROTOTYPE)
TAMRIX_RT_FUNCTIONS(TAMRIX_ABI_DECLARE_PROTOTYPE)

TAMRIX_ZVCL_REQUIRED_FUNCTIONS(TAMRIX_ABI_DECLARE_POINTER)
TAMRIX_ZVCL_OPTIONAL_FUNCTIONS(TAMRIX_ABI_DECLARE_POINTER)
TAMRIX_TMC_FUNCTIONS(TAMRIX_ABI_DECLARE_POINTER)
TAMRIX_RT_FUNCTIONS(TAMRIX_ABI_DECLARE_POINTER)

#undef TAMRIX_ABI_DECLARE_PROTOTYPE
#undef TAMRIX_ABI_DECLARE_POINTER

/* ======================================================================== */
/* Layout checks                                                              */
/* ======================================================================== */

TAMRIX_ABI_STATIC_ASSERT(sizeof(zvcl_elabel_info) == 1280, "zvcl_elabel_info size");
TAMRIX_ABI_STATIC_ASSERT(offsetof(zvcl_elabel_info, manufacturer) == 512, "elabel v2 manufacturer");
TAMRIX_ABI_STATIC_ASSERT(offsetof(zvcl_elabel_info, serial_number) == 1024, "elabel v2 serial");
TAMRIX_ABI_STATIC_ASSERT(sizeof(zvcl_elabel_info_stru) == 1024, "zvcl_elabel_info_stru size");
TAMRIX_ABI_STATIC_ASSERT(offsetof(zvcl_elabel_info_stru, manufacturer) == 512, "elabel v1 manufacturer");
TAMRIX_ABI_STATIC_ASSERT(offsetof(zvcl_elabel_info_stru, serial_number) == 768, "elabel v1 serial");
TAMRIX_ABI_STATIC_ASSERT(sizeof(zvcl_pcie_info_all) == 64, "zvcl_pcie_info_all size");
TAMRIX_ABI_STATIC_ASSERT(offsetof(zvcl_pcie_info_all, deviceid) == 8, "pcie device id");
TAMRIX_ABI_STATIC_ASSERT(offsetof(zvcl_pcie_info_all, domain) == 16, "pcie domain");
TAMRIX_ABI_STATIC_ASSERT(offsetof(zvcl_pcie_info_all, bdf_busid) == 20, "pcie bus");
TAMRIX_ABI_STATIC_ASSERT(offsetof(zvcl_pcie_info_all, bdf_deviceid) == 24, "pcie device");
TAMRIX_ABI_STATIC_ASSERT(offsetof(zvcl_pcie_info_all, bdf_funcid) == 28, "pcie function");
TAMRIX_ABI_STATIC_ASSERT(sizeof(zvcl_tag_pcie_idinfo) == 28, "zvcl_tag_pcie_idinfo size");
TAMRIX_ABI_STATIC_ASSERT(offsetof(zvcl_chip_info, chip_name) == 32, "chip name offset");
TAMRIX_ABI_STATIC_ASSERT(sizeof(zvcl_chip_info) == 96, "zvcl_chip_info size");
TAMRIX_ABI_STATIC_ASSERT(sizeof(zvcl_get_memory_info_stru) == 112, "memory info size");
TAMRIX_ABI_STATIC_ASSERT(offsetof(zvcl_get_memory_info_stru, memory_available) == 8, "memory available");
TAMRIX_ABI_STATIC_ASSERT(offsetof(zvcl_get_memory_info_stru, freq) == 16, "memory frequency");
TAMRIX_ABI_STATIC_ASSERT(sizeof(zvcl_board_info) == 16, "zvcl_board_info size");
TAMRIX_ABI_STATIC_ASSERT(sizeof(zvcl_die_id) == 20, "zvcl_die_id size");
TAMRIX_ABI_STATIC_ASSERT(sizeof(zvsl_ecc_info_stru) == 12, "zvsl_ecc_info_stru size");
TAMRIX_ABI_STATIC_ASSERT(offsetof(zvsl_ecc_info_stru, double_bit_error_cnt) == 8, "ecc double-bit count");
TAMRIX_ABI_STATIC_ASSERT(sizeof(zvcl_ecc_info) == 28, "zvcl_ecc_info size");
TAMRIX_ABI_STATIC_ASSERT(offsetof(zvcl_ecc_info, history_isolated_rows) == 24, "isolated rows");
TAMRIX_ABI_STATIC_ASSERT(sizeof(zvcl_ecc_common_data) == 28, "zvcl_ecc_common_data size");
TAMRIX_ABI_STATIC_ASSERT(offsetof(zvcl_ecc_common_data, hbmc) == 8, "ecc record hbmc");
TAMRIX_ABI_STATIC_ASSERT(offsetof(zvcl_ecc_common_data, row) == 13, "ecc record row");
TAMRIX_ABI_STATIC_ASSERT(offsetof(zvcl_ecc_common_data, bank_sid) == 16, "ecc record bank");
TAMRIX_ABI_STATIC_ASSERT(sizeof(zvcl_device_compat) == 4, "compat status is 32 bits");
TAMRIX_ABI_STATIC_ASSERT(sizeof(zvcl_rdfx_detect_result) == 4, "detect result is 32 bits");
TAMRIX_ABI_STATIC_ASSERT(sizeof(tmcrtMemcpyKind) == 4 && sizeof(tmcDataType) == 4 && sizeof(tmcFormat) == 4 &&
                             sizeof(tmcEngineType) == 4 && sizeof(tmcrtRunMode) == 4 &&
                             sizeof(tmcrtMemMallocPolicy) == 4 && sizeof(zvcl_freq_type) == 4 &&
                             sizeof(zvcl_die_type) == 4 && sizeof(zvcl_component_type) == 4 &&
                             sizeof(zvcl_device_type) == 4 && sizeof(zvcl_main_cmd) == 4 && sizeof(tagRtError) == 4,
                         "enumerations are 32-bit integers");
TAMRIX_ABI_STATIC_ASSERT(sizeof(unsigned long) == 8 && sizeof(long) == 8,
                         "sizes and dimensions are 64-bit (LP64 hosts only)");

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TAMRIX_PLATFORM_ABI_H */
