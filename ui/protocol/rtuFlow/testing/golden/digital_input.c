/*
 * A plugin that runs two trigger-driven chains on the host's task API. Init stores the API pointer
 * and spawns three tasks: one polls both triggers every 10 ms, and each of the others carries out
 * one chain. Chain 1 switches relays and records its trigger in a variable slot, while chain 2
 * builds a binary payload and prints it as hex. Poller and chain tasks share g_chain_runtime, from
 * which a chain takes its trigger values and in which it clears busy when done. A chain task then
 * suspends itself and starts over from the top when resumed.
 */
#include "user_task.h"

/* Set once in Init before a task is spawned; the tasks use it without a check of their own. */
static rtu_api_t* api = NULL;
static task_t g_task_id_trigger = 0U;
static task_t g_task_id_chain_1 = 0U;
static task_t g_task_id_chain_2 = 0U;

typedef struct
{
    float number_value;
    bool bool_value;
} rtu_var_slot_t;

/* 模板构包公共 helper：把多个字段按顺序拼成原始二进制 payload。 */
static uint32_t rtu_payload_round_to_u32(float value)
{
    /* Zero and negative values become 0, since converting a negative float to unsigned is not
       defined. Others round half up: 1234.5 gives 1235 and 1234.4 gives 1234. */
    if (value <= 0.0f)
    {
        return 0U;
    }
    return (uint32_t)(value + 0.5f);
}

static bool rtu_payload_append_u8(uint8_t* out, uint16_t cap, uint16_t* len, uint8_t value)
{
    /* The sum is computed as unsigned int, so it does not wrap at 65535 as a uint16_t would. On
       failure neither the buffer nor the length changes. */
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
    /* All or nothing: the room for the whole block is checked before the first byte is copied, so
       a failed append leaves no partial field. */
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

/* High byte first: 0x1234 is appended as 12 34. */
static bool rtu_payload_append_u16_be(uint8_t* out, uint16_t cap, uint16_t* len, uint16_t value)
{
    uint8_t bytes[2];
    bytes[0] = (uint8_t)((value >> 8) & 0xFFU);
    bytes[1] = (uint8_t)(value & 0xFFU);
    return rtu_payload_append_bytes(out, cap, len, bytes, 2U);
}

/* Low byte first: 0x1234 is appended as 34 12. */
static bool rtu_payload_append_u16_le(uint8_t* out, uint16_t cap, uint16_t* len, uint16_t value)
{
    uint8_t bytes[2];
    bytes[0] = (uint8_t)(value & 0xFFU);
    bytes[1] = (uint8_t)((value >> 8) & 0xFFU);
    return rtu_payload_append_bytes(out, cap, len, bytes, 2U);
}

/* High byte first: 12345 (0x3039) is appended as 00 00 30 39. */
static bool rtu_payload_append_u32_be(uint8_t* out, uint16_t cap, uint16_t* len, uint32_t value)
{
    uint8_t bytes[4];
    bytes[0] = (uint8_t)((value >> 24) & 0xFFU);
    bytes[1] = (uint8_t)((value >> 16) & 0xFFU);
    bytes[2] = (uint8_t)((value >> 8) & 0xFFU);
    bytes[3] = (uint8_t)(value & 0xFFU);
    return rtu_payload_append_bytes(out, cap, len, bytes, 4U);
}

/* Low byte first: 12345 (0x3039) is appended as 39 30 00 00. */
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
/* Indexed from 0 while the chains are numbered from 1: entry 0 belongs to chain 1, entry 1 to
   chain 2. */
static rtu_chain_runtime_t g_chain_runtime[2];

/* Chain 1: state trigger config. */
static const rtu_state_trigger_cfg_t g_chain_state_cfg_1 =
{
    .source = RTU_STATE_TRIGGER_SOURCE_DI,
    .source_index = 1U,
    .edge = RTU_TRIGGER_EDGE_RISING,
    .debounce_ms = 20U,
    .hold_ms = 100U,
};
/* Starts zeroed and is passed by pointer to each poll, so it must outlive the call; every chain
   needs its own. */
static rtu_state_trigger_state_t g_chain_state_state_1 = {0};

/* Chain 2: state trigger config. */
static const rtu_state_trigger_cfg_t g_chain_state_cfg_2 =
{
    .source = RTU_STATE_TRIGGER_SOURCE_RELAY,
    .source_index = 2U,
    .edge = RTU_TRIGGER_EDGE_LOW,
    .debounce_ms = 50U,
    .hold_ms = 0U,
};
static rtu_state_trigger_state_t g_chain_state_state_2 = {0};

/* Chain 2: template payload buffer for op 0. */
static uint8_t g_payload_buffer_2_0[128];

/* Builds 5 bytes: the relay mask, then the voltage. With relays 1 and 3 on and 3300 mV the result
   is 05 00 00 0C E4. The length is stored only at the end, so after a failed read or append the
   caller sees 0. */
static bool rtu_build_payload_chain_2_0(uint8_t* out, uint16_t cap, uint16_t* out_len, float trigger_number, uint8_t trigger_bool)
{
    uint16_t len = 0U;
    float sample = 0.0f;
    bool relay_state = false;
    uint8_t relay_mask = 0U;

    if (out == NULL || out_len == NULL)
    {
        return false;
    }

    *out_len = 0U;

    /* field 1: 4 路继电器状态位图，固定 1 字节，bit0~bit3 对应继电器 1~4。 */
    relay_mask = 0U;
    /* A relay that cannot be read ends the build, so that it is not reported as off. */
    if (!api->relay_get(1U, &relay_state)) { return false; }
    relay_mask |= relay_state ? 0x01U : 0x00U;
    if (!api->relay_get(2U, &relay_state)) { return false; }
    relay_mask |= relay_state ? 0x02U : 0x00U;
    if (!api->relay_get(3U, &relay_state)) { return false; }
    relay_mask |= relay_state ? 0x04U : 0x00U;
    if (!api->relay_get(4U, &relay_state)) { return false; }
    relay_mask |= relay_state ? 0x08U : 0x00U;
    if (!rtu_payload_append_u8(out, cap, &len, relay_mask))
    {
        return false;
    }

    /* field 2: 电压 1，固定编码为 4 字节 u32，单位 mV。 */
    if (!api->av_get_mv(1U, &sample))
    {
        return false;
    }
    if (!rtu_payload_append_u32_be(out, cap, &len, rtu_payload_round_to_u32(sample)))
    {
        return false;
    }

    *out_len = len;
    return true;
}

/* Chain 1: state trigger polling. */
PLUGIN static void poll_trigger_chain_1(uint32_t now_ms)
{
    rtu_trigger_poll_result_t poll = api->rtu_poll_state_chain(&g_chain_runtime[0], now_ms, 0U, &g_task_id_chain_1, &g_chain_state_cfg_1, &g_chain_state_state_1);

    /* An error needs no handling here; the chain is polled again on the next pass. */
    if (poll == RTU_TRIGGER_POLL_ERROR)
    {
        return;
    }
}

/* Chain 2: state trigger polling. */
PLUGIN static void poll_trigger_chain_2(uint32_t now_ms)
{
    rtu_trigger_poll_result_t poll = api->rtu_poll_state_chain(&g_chain_runtime[1], now_ms, 0U, &g_task_id_chain_2, &g_chain_state_cfg_2, &g_chain_state_state_2);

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
        api->rtu_timer_process();

        /* Read once per pass, so both chains are judged against the same time. */
        uint32_t now_ms = api->now_ms();

        poll_trigger_chain_1(now_ms);
        poll_trigger_chain_2(now_ms);

        /* The pass interval bounds how finely the triggers are timed: the 20 ms debounce of chain
           1 spans about two passes. */
        task_sleep(10U);
    }

    task_end();
}

/* Chain 1: execution task, only runs after the trigger task wakes it. */
PLUGIN static void task_loop_chain_1(void)
{
    /* Fields declared here are reached through _ctx; the trigger copy is kept there because it is
       used again after the sleep in the pulse. */
    task_start(
        float trigger_number;
        uint8_t trigger_bool;
    );

    for(;;)
    {
        /* Copied at the start, so the whole run works with one trigger value even if the shared
           entry changes during a sleep. */
        _ctx.trigger_number = g_chain_runtime[0].trigger_number;
        _ctx.trigger_bool = g_chain_runtime[0].trigger_bool;

        /* The single-pass loop gives each failed step a common exit: break skips the remaining
           steps but still reaches the bookkeeping below, without which busy would stay set. */
        do
        {
            if (!((_ctx.trigger_bool != 0U) == true))
            {
                break;
            }

            /* Steps run in order and are not rolled back: if relay 3 fails, relay 2 stays on and
               the toggle and pulse do not happen. */
            if (!api->relay_set(2U, true))
            {
                api->printf("chain 1: relay 2 on failed\r\n");
                break;
            }

            if (!api->relay_set(3U, false))
            {
                api->printf("chain 1: relay 3 off failed\r\n");
                break;
            }

            if (!api->relay_toggle(4U))
            {
                api->printf("chain 1: relay 4 toggle failed\r\n");
                break;
            }

            if (!api->relay_set(1U, true))
            {
                api->printf("chain 1: relay 1 pulse start failed\r\n");
                break;
            }
            /* Length of the pulse: relay 1 stays on for 750 ms before the next step switches it
               off. */
            task_sleep(750U);
            if (!api->relay_set(1U, false))
            {
                api->printf("chain 1: relay 1 pulse end failed\r\n");
                break;
            }

            /* Reached only when all relay steps succeeded. The condition at the top let only a
               nonzero trigger through, so this stores true and 1.0. */
            g_var_slots[0].bool_value = (_ctx.trigger_bool != 0U);
            g_var_slots[0].number_value = (_ctx.trigger_bool != 0U) ? 1.0f : 0.0f;
        } while (0);

        /* The run counts as finished only when no asynchronous work is pending, so busy stays set
           until then. */
        while (g_chain_runtime[0].async_pending > 0U)
        {
            task_sleep(10U);
        }

        g_chain_runtime[0].run_count++;
        /* Has to come before the suspend, since nothing after that call runs until the task is
           resumed. */
        g_chain_runtime[0].busy = 0U;
        task_suspend(NULL);
    }

    task_end();
}

/* Chain 2: execution task, only runs after the trigger task wakes it. */
PLUGIN static void task_loop_chain_2(void)
{
    task_start(
        float trigger_number;
        uint8_t trigger_bool;
    );

    for(;;)
    {
        _ctx.trigger_number = g_chain_runtime[1].trigger_number;
        _ctx.trigger_bool = g_chain_runtime[1].trigger_bool;

        do
        {
            uint16_t payload_len_0 = 0U;
            /* The payload takes 5 of the 128 bytes. If a read fails, nothing of it is printed,
               only the error message. */
            if (!rtu_build_payload_chain_2_0(g_payload_buffer_2_0, sizeof(g_payload_buffer_2_0), &payload_len_0, _ctx.trigger_number, _ctx.trigger_bool))
            {
                api->printf("chain 2: print payload build failed\r\n");
                break;
            }
            /* Two hex digits per byte with no separator, so the 5 bytes print as 10 characters,
               such as 0500000CE4. */
            for (uint16_t print_index_0 = 0U; print_index_0 < payload_len_0; ++print_index_0)
            {
                api->printf("%02X", g_payload_buffer_2_0[print_index_0]);
            }
            api->printf("%s", "");
        } while (0);

        while (g_chain_runtime[1].async_pending > 0U)
        {
            task_sleep(10U);
        }

        g_chain_runtime[1].run_count++;
        g_chain_runtime[1].busy = 0U;
        task_suspend(NULL);
    }

    task_end();
}

/* Returns -2 for a zero API address, the code of the first spawn that fails, or TASK_OK. The later
   spawns are not tried after a failure. */
PLUGIN_ENTRY int Init(uint32_t api_addr)
{
    int rc = TASK_ERR_CTX;
    api = (rtu_api_t*)(uintptr_t)api_addr;
    if (api == NULL)
    {
        return -2;
    }

    api->printf("plugin init\r\n");
    /* Created suspended, so the chain does not run its relay steps at load, before a trigger has
       been seen. */
    rc = api->task_spawn(&g_task_id_chain_1, task_loop_chain_1, 4U, TASK_STATE_SUSPENDED);
    if (rc != TASK_OK)
    {
        api->printf("task spawn err %d\r\n", rc);
        return rc;
    }

    rc = api->task_spawn(&g_task_id_chain_2, task_loop_chain_2, 4U, TASK_STATE_SUSPENDED);
    if (rc != TASK_OK)
    {
        api->printf("task spawn err %d\r\n", rc);
        return rc;
    }

    /* Spawned last and ready to run: by now both chain task ids, which the polls take by pointer,
       have been filled in. */
    rc = api->task_spawn(&g_task_id_trigger, task_loop_triggers, 4U, TASK_STATE_READY);
    if (rc != TASK_OK)
    {
        api->printf("task spawn err %d\r\n", rc);
        return rc;
    }

    return TASK_OK;
}

PLUGIN void funcEnd(void) { return; }
