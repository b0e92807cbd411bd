/* Our own stand-in for the plug-in runtime's header, declaring exactly what the generated source
 * calls, so that the tests can have the compiler check every generated file. */
#ifndef USER_TASK_STUB_H
#define USER_TASK_STUB_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#define PLUGIN
#define PLUGIN_ENTRY

typedef uint32_t task_t;

/* Init returns the spawn result unchanged, so 0 means success and any other value stops the
   start-up. */
#define TASK_OK 0
#define TASK_ERR_CTX (-1)
#define TASK_STATE_SUSPENDED 0U
#define TASK_STATE_READY 1U

/* The task's context: given member declarations, a variable `_ctx` holding them. */
#define task_start(...) struct { char _unused; __VA_ARGS__ } _ctx __attribute__((unused)) = {0}
/* Expands to a plain return, so it fits void task functions. It follows an endless loop in the
   generated tasks. */
#define task_end() return
void task_sleep(uint32_t ms);
void task_sleep_until(uint32_t ms);
/* The generated chain tasks pass NULL to suspend themselves at the end of a run. */
void task_suspend(void* task);

/* State shared by the trigger poll and the chain's own task, which is why both receive the same
   object. */
typedef struct
{
    float trigger_number;
    uint8_t trigger_bool;
    uint8_t async_pending;
    uint32_t run_count;
    uint8_t disabled;
    uint8_t busy;
} rtu_chain_runtime_t;

typedef enum
{
    RTU_TRIGGER_POLL_IDLE = 0,
    RTU_TRIGGER_POLL_FIRED = 1,
    RTU_TRIGGER_POLL_ERROR = 2
} rtu_trigger_poll_result_t;

/* Analog and state sources share one number range, 1 to 4, so a source value is unique although
   the configs store it as a plain byte. */
enum
{
    RTU_TRIGGER_SOURCE_AI = 1,
    RTU_TRIGGER_SOURCE_AV = 2,
    RTU_STATE_TRIGGER_SOURCE_DI = 3,
    RTU_STATE_TRIGGER_SOURCE_RELAY = 4
};

/* Counting starts at 1, so CHANGE is 3 and a zeroed edge field matches no edge. */
enum
{
    RTU_TRIGGER_EDGE_RISING = 1,
    RTU_TRIGGER_EDGE_FALLING,
    RTU_TRIGGER_EDGE_CHANGE,
    RTU_TRIGGER_EDGE_HIGH,
    RTU_TRIGGER_EDGE_LOW
};

/* Values run from 1 for GT to 12 for SUFFIX; inserting an entry in the middle would renumber those
   after it. */
enum
{
    RTU_IR_COMPARE_OP_GT = 1,
    RTU_IR_COMPARE_OP_GE,
    RTU_IR_COMPARE_OP_LT,
    RTU_IR_COMPARE_OP_LE,
    RTU_IR_COMPARE_OP_EQ,
    RTU_IR_COMPARE_OP_NE,
    RTU_IR_COMPARE_OP_BETWEEN,
    RTU_IR_COMPARE_OP_OUTSIDE,
    RTU_IR_COMPARE_OP_DELTA,
    RTU_IR_COMPARE_OP_CONTAINS,
    RTU_IR_COMPARE_OP_PREFIX,
    RTU_IR_COMPARE_OP_SUFFIX
};

/* Constant settings, kept apart from the state struct that changes while polling. Times are in
   milliseconds. */
typedef struct
{
    uint32_t period_ms;
    uint32_t start_delay_ms;
    uint8_t run_on_boot;
} rtu_timer_trigger_cfg_t;

/* Generated code starts this zeroed and keeps it static, so it lasts between polls. */
typedef struct
{
    uint32_t next_ms;
} rtu_timer_trigger_state_t;

typedef struct
{
    uint8_t source;
    uint8_t source_index;
    uint8_t compare;
    float threshold1;
    float threshold2;
    float hysteresis;
    uint32_t debounce_ms;
} rtu_analog_trigger_cfg_t;

typedef struct
{
    uint8_t active;
    uint32_t since_ms;
} rtu_analog_trigger_state_t;

typedef struct
{
    uint8_t source;
    uint8_t source_index;
    uint8_t edge;
    uint32_t debounce_ms;
    uint32_t hold_ms;
} rtu_state_trigger_cfg_t;

typedef struct
{
    uint8_t level;
    uint32_t since_ms;
} rtu_state_trigger_state_t;

/* Owned by the caller, which must keep it alive while the pulse runs; generated code makes it
   static. */
typedef struct
{
    uint32_t end_ms;
    uint8_t relay;
} rtu_async_relay_pulse_t;

/* Init casts the address it receives to this type, so member order and signatures decide which
   function each call reaches. */
typedef struct
{
    int (*printf)(const char* format, ...);
    /* Takes the address of the task id, so the id can be handed back while the return value
       carries the status. */
    int (*task_spawn)(task_t* id, void (*function)(void), uint32_t stack, uint32_t initial_state);
    uint32_t (*now_ms)(void);
    void (*rtu_timer_process)(void);
    rtu_trigger_poll_result_t (*rtu_poll_timer_chain)(rtu_chain_runtime_t* chain, uint32_t now_ms, uint32_t max_runs,
                                                      task_t* task, const rtu_timer_trigger_cfg_t* cfg,
                                                      rtu_timer_trigger_state_t* state);
    rtu_trigger_poll_result_t (*rtu_poll_analog_chain)(rtu_chain_runtime_t* chain, uint32_t now_ms, uint32_t max_runs,
                                                       task_t* task, const rtu_analog_trigger_cfg_t* cfg,
                                                       rtu_analog_trigger_state_t* state);
    rtu_trigger_poll_result_t (*rtu_poll_state_chain)(rtu_chain_runtime_t* chain, uint32_t now_ms, uint32_t max_runs,
                                                      task_t* task, const rtu_state_trigger_cfg_t* cfg,
                                                      rtu_state_trigger_state_t* state);
    bool (*rtu_compare_number)(uint32_t op, float left, float right, float right2);
    bool (*relay_set)(uint32_t index, bool on);
    bool (*relay_toggle)(uint32_t index);
    bool (*relay_get)(uint32_t index, bool* on);
    /* Takes the chain's runtime too, so the pulse can be tied to the chain that waits on
       async_pending. */
    bool (*rtu_relay_pulse_async_start)(rtu_async_relay_pulse_t* pulse, rtu_chain_runtime_t* chain, uint32_t index,
                                        uint32_t ms);
    bool (*uart1_send)(uint8_t* bytes, uint16_t length);
    bool (*uart2_send)(uint8_t* bytes, uint16_t length);
    /* The length is a single byte, so a payload is limited to 255 bytes, unlike the UART calls
       with their 16-bit length. */
    bool (*lorawan_send)(uint8_t* bytes, uint8_t length, uint32_t fport, bool confirmed);
    bool (*ai_get_ua)(uint32_t index, float* value);
    bool (*av_get_mv)(uint32_t index, float* value);
} rtu_api_t;

#endif
