/*
 * Runs one timer-driven chain that ends after three runs. Init stores the runtime's function
 * table, spawns the chain task suspended and then starts the trigger task, which polls the timer
 * about every 10 ms. Each run starts a 300 ms pulse on relay 1, logs a line, sends two fixed bytes
 * on UART 1, then builds a payload and sends it on UART 2. The poll call and the chain task share
 * g_chain_runtime[0], where the chain task counts the run, sets disabled at the limit and clears
 * busy before suspending itself.
 */
#include "user_task.h"

static rtu_api_t* api = NULL;
static task_t g_task_id_trigger = 0U;
static task_t g_task_id_chain_1 = 0U;

typedef struct
{
    float number_value;
    bool bool_value;
} rtu_var_slot_t;

/* 模板构包公共 helper：把多个字段按顺序拼成原始二进制 payload。 */
static uint32_t rtu_payload_round_to_u32(float value)
{
    /* Keeps negative readings away from the unsigned cast, whose result would be undefined in C. */
    if (value <= 0.0f)
    {
        return 0U;
    }
    /* Adding 0.5 before truncation rounds to nearest: 12000.6 becomes 12001 and 12000.4 becomes
       12000. */
    return (uint32_t)(value + 0.5f);
}

static bool rtu_payload_append_u8(uint8_t* out, uint16_t cap, uint16_t* len, uint8_t value)
{
    /* A full buffer is refused before anything changes, so the caller's length still describes the
       bytes really written. */
    if (out == NULL || len == NULL || *len + 1U > cap)
    {
        return false;
    }
    out[*len] = value;
    *len += 1U;
    return true;
}

static bool rtu_payload_append_bytes(uint8_t* out, uint16_t cap, uint16_t* len, const uint8_t* data, uint16_t size)
{
    /* The whole field must fit or nothing is copied. A field that ends exactly at cap is accepted:
       124 used plus 4 fills a 128-byte buffer. */
    if (out == NULL || len == NULL || data == NULL || *len + size > cap)
    {
        return false;
    }
    for (uint16_t i = 0U; i < size; ++i)
    {
        out[*len + i] = data[i];
    }
    *len += size;
    return true;
}

/* Big-endian: 0x0102 is appended as 01 02. */
static bool rtu_payload_append_u16_be(uint8_t* out, uint16_t cap, uint16_t* len, uint16_t value)
{
    uint8_t bytes[2];
    bytes[0] = (uint8_t)((value >> 8) & 0xFFU);
    bytes[1] = (uint8_t)(value & 0xFFU);
    return rtu_payload_append_bytes(out, cap, len, bytes, 2U);
}

/* Little-endian: 0x0102 is appended as 02 01. */
static bool rtu_payload_append_u16_le(uint8_t* out, uint16_t cap, uint16_t* len, uint16_t value)
{
    uint8_t bytes[2];
    bytes[0] = (uint8_t)(value & 0xFFU);
    bytes[1] = (uint8_t)((value >> 8) & 0xFFU);
    return rtu_payload_append_bytes(out, cap, len, bytes, 2U);
}

/* Big-endian: 12001 (0x00002EE1) becomes 00 00 2E E1. */
static bool rtu_payload_append_u32_be(uint8_t* out, uint16_t cap, uint16_t* len, uint32_t value)
{
    uint8_t bytes[4];
    bytes[0] = (uint8_t)((value >> 24) & 0xFFU);
    bytes[1] = (uint8_t)((value >> 16) & 0xFFU);
    bytes[2] = (uint8_t)((value >> 8) & 0xFFU);
    bytes[3] = (uint8_t)(value & 0xFFU);
    return rtu_payload_append_bytes(out, cap, len, bytes, 4U);
}

/* Little-endian: 12001 (0x00002EE1) becomes E1 2E 00 00. */
static bool rtu_payload_append_u32_le(uint8_t* out, uint16_t cap, uint16_t* len, uint32_t value)
{
    uint8_t bytes[4];
    bytes[0] = (uint8_t)(value & 0xFFU);
    bytes[1] = (uint8_t)((value >> 8) & 0xFFU);
    bytes[2] = (uint8_t)((value >> 16) & 0xFFU);
    bytes[3] = (uint8_t)((value >> 24) & 0xFFU);
    return rtu_payload_append_bytes(out, cap, len, bytes, 4U);
}

static rtu_var_slot_t g_var_slots[1];
static rtu_chain_runtime_t g_chain_runtime[1];

/* Chain 1: timer trigger config. */
static const rtu_timer_trigger_cfg_t g_chain_timer_cfg_1 =
{
    .period_ms = 5000U,
    .start_delay_ms = 250U,
    .run_on_boot = 1U,
};
static rtu_timer_trigger_state_t g_chain_timer_state_1 = {0};

/* Chain 1: async relay pulse runtime for op 0. */
static rtu_async_relay_pulse_t g_chain_async_relay_pulse_1_0 = {0};

/* Chain 1: template payload buffer for op 3. */
static uint8_t g_payload_buffer_1_3[128];

static bool rtu_build_payload_chain_1_3(uint8_t* out, uint16_t cap, uint16_t* out_len, float trigger_number, uint8_t trigger_bool)
{
    /* Counts bytes while the fields are added; out_len stays 0 unless every field succeeds, so a
       partial payload has no usable length. */
    uint16_t len = 0U;
    float sample = 0.0f;
    bool relay_state = false;
    uint8_t relay_mask = 0U;

    if (out == NULL || out_len == NULL)
    {
        return false;
    }

    *out_len = 0U;

    /* field 1: 固定字节段。 */
    if (!rtu_payload_append_bytes(out, cap, &len, (const uint8_t[]){ 0xAA, 0x55 }, 2U))
    {
        return false;
    }

    /* field 2: 电流 1，固定编码为 4 字节 u32，单位 uA。 */
    if (!api->ai_get_ua(1U, &sample))
    {
        return false;
    }
    if (!rtu_payload_append_u32_be(out, cap, &len, rtu_payload_round_to_u32(sample)))
    {
        return false;
    }

    /* field 3: 4 路继电器状态位图，固定 1 字节，bit0~bit3 对应继电器 1~4。 */
    relay_mask = 0U;
    /* Relay n sets bit n-1, and a failed read ends the build instead of leaving a bit at 0 that
       would look like an open relay. */
    if (!api->relay_get(1U, &relay_state)) { return false; }
    relay_mask |= relay_state ? 0x01U : 0x00U;
    if (!api->relay_get(2U, &relay_state)) { return false; }
    relay_mask |= relay_state ? 0x02U : 0x00U;
    if (!api->relay_get(3U, &relay_state)) { return false; }
    relay_mask |= relay_state ? 0x04U : 0x00U;
    if (!api->relay_get(4U, &relay_state)) { return false; }
    relay_mask |= relay_state ? 0x08U : 0x00U;
    /* A reading of 12000.6 with relays 2 and 4 on (0x02 | 0x08 = 0x0A) gives seven bytes: AA 55 00
       00 2E E1 0A. */
    if (!rtu_payload_append_u8(out, cap, &len, relay_mask))
    {
        return false;
    }

    *out_len = len;
    return true;
}

/* Chain 1: timer trigger polling. */
PLUGIN static void poll_trigger_chain_1(uint32_t now_ms)
{
    /* The limit of 3 passed here must match the run_count check in task_loop_chain_1, which sets
       disabled. */
    rtu_trigger_poll_result_t poll = api->rtu_poll_timer_chain(&g_chain_runtime[0], now_ms, 3U, &g_task_id_chain_1, &g_chain_timer_cfg_1, &g_chain_timer_state_1);

    if (poll == RTU_TRIGGER_POLL_ERROR)
    {
        return;
    }
}

/* Unified trigger task: processes timer callbacks and polls trigger sources every 10ms. */
PLUGIN static void task_loop_triggers(void)
{
    task_start();

    for(;;)
    {
        /* Timer callbacks are processed before the clock is read, so the poll gets a time taken
           after that work. */
        api->rtu_timer_process();

        uint32_t now_ms = api->now_ms();

        poll_trigger_chain_1(now_ms);

        task_sleep(10U);
    }

    task_end();
}

/* Chain 1: execution task, only runs after the trigger task wakes it. */
PLUGIN static void task_loop_chain_1(void)
{
    task_start(
        float trigger_number;
        uint8_t trigger_bool;
    );

    for(;;)
    {
        /* Taken again on each pass, since the task resumes below and loops back here for its next
           trigger. */
        _ctx.trigger_number = g_chain_runtime[0].trigger_number;
        _ctx.trigger_bool = g_chain_runtime[0].trigger_bool;

        do
        {
            /* The call returns after starting the pulse, so the steps below don't wait for the 300
               ms to pass. The pulse object is static because it must outlive this call. */
            if (!api->rtu_relay_pulse_async_start(&g_chain_async_relay_pulse_1_0, &g_chain_runtime[0], 1U, 300U))
            {
                api->printf("chain 1: relay 1 async pulse start failed\r\n");
                break;
            }

            /* The text is passed as an argument, not as the format, so a percent sign in it would
               be printed as it is. */
            api->printf("%s", "tick\r\n");

            static const uint8_t payload_1_2[] = { 0x4F, 0x4B };
            /* The cast is needed because uart1_send takes a non-const pointer, while the payload
               is constant. */
            api->uart1_send((uint8_t*)payload_1_2, 2U);

            uint16_t payload_len_3 = 0U;
            if (!rtu_build_payload_chain_1_3(g_payload_buffer_1_3, sizeof(g_payload_buffer_1_3), &payload_len_3, _ctx.trigger_number, _ctx.trigger_bool))
            {
                api->printf("chain 1: uart2 payload build failed\r\n");
                /* The relay pulse has already been started at this point, so break, not a return,
                   is used to reach the wait for pending work. */
                break;
            }
            api->uart2_send(g_payload_buffer_1_3, payload_len_3);

            task_sleep_until(2000U);
        } while (0);

        /* Holds the run open until the work counted in async_pending, such as the relay pulse, has
           finished. */
        while (g_chain_runtime[0].async_pending > 0U)
        {
            task_sleep(10U);
        }

        /* Failed runs count too, because both break paths lead here. */
        g_chain_runtime[0].run_count++;
        /* Runs 1 and 2 leave the chain enabled; run 3 sets disabled. This happens before busy is
           cleared, so after the last run the chain isn't left looking both free and enabled. */
        if (g_chain_runtime[0].run_count >= 3U)
        {
            g_chain_runtime[0].disabled = 1U;
        }
        g_chain_runtime[0].busy = 0U;
        task_suspend(NULL);
    }

    task_end();
}

PLUGIN_ENTRY int Init(uint32_t api_addr)
{
    int rc = TASK_ERR_CTX;
    api = (rtu_api_t*)(uintptr_t)api_addr;
    /* Checked before the first call through api; the error can't be logged because printf is
       itself reached through that pointer. */
    if (api == NULL)
    {
        return -2;
    }

    api->printf("plugin init\r\n");
    rc = api->task_spawn(&g_task_id_chain_1, task_loop_chain_1, 4U, TASK_STATE_SUSPENDED);
    if (rc != TASK_OK)
    {
        api->printf("task spawn err %d\r\n", rc);
        return rc;
    }

    /* Started last and ready, once the chain's task id exists for the poll call to use. */
    rc = api->task_spawn(&g_task_id_trigger, task_loop_triggers, 4U, TASK_STATE_READY);
    if (rc != TASK_OK)
    {
        api->printf("task spawn err %d\r\n", rc);
        return rc;
    }

    return TASK_OK;
}

PLUGIN void funcEnd(void) { return; }
