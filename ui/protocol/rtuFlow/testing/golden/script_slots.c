/*
 * Runs two trigger-driven chains as tasks of an RTU plugin. Init stores the runtime's function
 * table in api, spawns both chain tasks suspended, then starts a trigger task that polls a
 * 60-second timer and a digital input about every 10 ms. A woken chain task copies its trigger
 * values, does its work, updates its entry in g_chain_runtime and suspends itself again. Chain 1
 * resets script slot index 0; chain 2 resets index 1, then packs the script slots, a current
 * reading and the relay states into one buffer for UART 1.
 */
#include "user_task.h"

static rtu_api_t* api = NULL;
static task_t g_task_id_trigger = 0U;
static task_t g_task_id_chain_1 = 0U;
static task_t g_task_id_chain_2 = 0U;

typedef struct
{
    float number_value;
    bool bool_value;
} rtu_var_slot_t;

/* 脚本采集结果槽：一个脚本节点对应一个脚本槽，槽内记录有效长度。 */
static uint8_t g_script_result_valid[2];
/* The builder copies a slot only when its valid flag is set and this length is above zero. Slot 1
   in the comments is index 0 here. */
static uint16_t g_script_result_len[2];
/* Resetting a slot clears its flag and length but leaves these bytes, so the length decides what
   may be read. */
static uint8_t g_script_result_data[2][230];

/* 模板构包公共 helper：把多个字段按顺序拼成原始二进制 payload。 */
static uint32_t rtu_payload_round_to_u32(float value)
{
    /* Converting a negative float to an unsigned type is undefined in C, so readings at or below
       zero are clamped first. */
    if (value <= 0.0f)
    {
        return 0U;
    }
    /* The cast drops the fraction, so adding 0.5 rounds to nearest: 4000.4 gives 4000 and 4000.5
       gives 4001. */
    return (uint32_t)(value + 0.5f);
}

static bool rtu_payload_append_u8(uint8_t* out, uint16_t cap, uint16_t* len, uint8_t value)
{
    /* Capacity is tested before the write, so a refused append leaves both the buffer and the
       length as they were. */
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
    /* The append is all or nothing: with cap 128 and 126 bytes used, a 4-byte field would need
       130, so none of it is written. */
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

/* High byte first, so 0x1234 is appended as 12 34. Shifting makes the result independent of the
   CPU's byte order. */
static bool rtu_payload_append_u16_be(uint8_t* out, uint16_t cap, uint16_t* len, uint16_t value)
{
    uint8_t bytes[2];
    bytes[0] = (uint8_t)((value >> 8) & 0xFFU);
    bytes[1] = (uint8_t)(value & 0xFFU);
    return rtu_payload_append_bytes(out, cap, len, bytes, 2U);
}

/* Low byte first, so 0x1234 is appended as 34 12. */
static bool rtu_payload_append_u16_le(uint8_t* out, uint16_t cap, uint16_t* len, uint16_t value)
{
    uint8_t bytes[2];
    bytes[0] = (uint8_t)(value & 0xFFU);
    bytes[1] = (uint8_t)((value >> 8) & 0xFFU);
    return rtu_payload_append_bytes(out, cap, len, bytes, 2U);
}

/* High byte first: 4000 (0x00000FA0) becomes 00 00 0F A0. */
static bool rtu_payload_append_u32_be(uint8_t* out, uint16_t cap, uint16_t* len, uint32_t value)
{
    uint8_t bytes[4];
    bytes[0] = (uint8_t)((value >> 24) & 0xFFU);
    bytes[1] = (uint8_t)((value >> 16) & 0xFFU);
    bytes[2] = (uint8_t)((value >> 8) & 0xFFU);
    bytes[3] = (uint8_t)(value & 0xFFU);
    return rtu_payload_append_bytes(out, cap, len, bytes, 4U);
}

/* Low byte first: 4000 (0x00000FA0) becomes A0 0F 00 00. */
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
/* One entry per chain, index 0 for chain 1. The trigger task hands it to the poll call, and the
   chain task reads its trigger values and writes its bookkeeping there. */
static rtu_chain_runtime_t g_chain_runtime[2];

/* Chain 1: timer trigger config. */
static const rtu_timer_trigger_cfg_t g_chain_timer_cfg_1 =
{
    .period_ms = 60000U,
    .start_delay_ms = 0U,
    .run_on_boot = 0U,
};
static rtu_timer_trigger_state_t g_chain_timer_state_1 = {0};

/* Chain 2: state trigger config. */
static const rtu_state_trigger_cfg_t g_chain_state_cfg_2 =
{
    .source = RTU_STATE_TRIGGER_SOURCE_DI,
    .source_index = 2U,
    .edge = RTU_TRIGGER_EDGE_CHANGE,
    .debounce_ms = 50U,
    .hold_ms = 0U,
};
static rtu_state_trigger_state_t g_chain_state_state_2 = {0};

/* Chain 2: template payload buffer for op 1. */
static uint8_t g_payload_buffer_2_1[128];

static bool rtu_build_payload_chain_2_1(uint8_t* out, uint16_t cap, uint16_t* out_len, float trigger_number, uint8_t trigger_bool)
{
    /* The length is built up locally and copied to out_len only after the last field, so a failed
       build reports length 0 even if some bytes were already written. */
    uint16_t len = 0U;
    float sample = 0.0f;
    bool relay_state = false;
    uint8_t relay_mask = 0U;

    if (out == NULL || out_len == NULL)
    {
        return false;
    }

    *out_len = 0U;

    /* field 1: 追加脚本槽 1 的有效字节。 */
    if (g_script_result_valid[0] != 0U && g_script_result_len[0] > 0U)
    {
        if (!rtu_payload_append_bytes(out, cap, &len, g_script_result_data[0], g_script_result_len[0]))
        {
            return false;
        }
    }

    /* field 2: 追加脚本槽 2 的有效字节。 */
    if (g_script_result_valid[1] != 0U && g_script_result_len[1] > 0U)
    {
        if (!rtu_payload_append_bytes(out, cap, &len, g_script_result_data[1], g_script_result_len[1]))
        {
            return false;
        }
    }

    /* field 3: 电流 1，固定编码为 4 字节 u32，单位 uA。 */
    if (!api->ai_get_ua(1U, &sample))
    {
        return false;
    }
    if (!rtu_payload_append_u32_be(out, cap, &len, rtu_payload_round_to_u32(sample)))
    {
        return false;
    }

    /* field 4: 4 路继电器状态位图，固定 1 字节，bit0~bit3 对应继电器 1~4。 */
    relay_mask = 0U;
    /* A relay that can't be read fails the whole build instead of being reported as off. */
    if (!api->relay_get(1U, &relay_state)) { return false; }
    relay_mask |= relay_state ? 0x01U : 0x00U;
    if (!api->relay_get(2U, &relay_state)) { return false; }
    relay_mask |= relay_state ? 0x02U : 0x00U;
    if (!api->relay_get(3U, &relay_state)) { return false; }
    relay_mask |= relay_state ? 0x04U : 0x00U;
    if (!api->relay_get(4U, &relay_state)) { return false; }
    relay_mask |= relay_state ? 0x08U : 0x00U;
    /* With no valid slots, a reading of 4000.4 and relays 1 and 3 on (0x01 | 0x04 = 0x05), the
       payload is five bytes: 00 00 0F A0 05. */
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
    /* The run limit argument is 0, and the chain task likewise has no run count check and doesn't
       set disabled. */
    rtu_trigger_poll_result_t poll = api->rtu_poll_timer_chain(&g_chain_runtime[0], now_ms, 0U, &g_task_id_chain_1, &g_chain_timer_cfg_1, &g_chain_timer_state_1);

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

        /* One clock reading serves both polls, so the two chains are judged against the same time. */
        uint32_t now_ms = api->now_ms();

        poll_trigger_chain_1(now_ms);
        poll_trigger_chain_2(now_ms);

        /* This sets the polling step; the 50 ms debounce of chain 2 spans about five passes. */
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
        /* The copy sits inside the loop so that each new wake-up picks up the values of the
           trigger that caused it. */
        _ctx.trigger_number = g_chain_runtime[0].trigger_number;
        _ctx.trigger_bool = g_chain_runtime[0].trigger_bool;

        do
        {
            /* 脚本采集预留位：未来终端接入脚本执行 API 后，把脚本 1 的结果写入脚本槽 1，最大接收长度 64 字节。 */
            g_script_result_valid[0] = 0U;
            g_script_result_len[0] = 0U;
        } while (0);

        /* The run isn't closed while asynchronous work is still counted on this chain. Sleeping
           between checks lets other tasks run. */
        while (g_chain_runtime[0].async_pending > 0U)
        {
            task_sleep(10U);
        }

        g_chain_runtime[0].run_count++;
        /* Cleared after the pending work is done and the run is counted, so the chain isn't marked
           free while a run is still going. */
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
            /* 脚本采集预留位：未来终端接入脚本执行 API 后，把脚本 2 的结果写入脚本槽 2，最大接收长度 230 字节。 */
            g_script_result_valid[1] = 0U;
            g_script_result_len[1] = 0U;

            uint16_t payload_len_1 = 0U;
            /* A failed build leaves the do block by break, which skips the send but still reaches
               the bookkeeping below. Returning here instead would leave busy set. */
            if (!rtu_build_payload_chain_2_1(g_payload_buffer_2_1, sizeof(g_payload_buffer_2_1), &payload_len_1, _ctx.trigger_number, _ctx.trigger_bool))
            {
                api->printf("chain 2: uart1 payload build failed\r\n");
                break;
            }
            api->uart1_send(g_payload_buffer_2_1, payload_len_1);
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

PLUGIN_ENTRY int Init(uint32_t api_addr)
{
    int rc = TASK_ERR_CTX;
    /* The address arrives as a 32-bit number and is widened to pointer size before the cast.
       Everything else calls through api, so it must be set before a task is spawned. */
    api = (rtu_api_t*)(uintptr_t)api_addr;
    if (api == NULL)
    {
        return -2;
    }

    api->printf("plugin init\r\n");
    /* Spawned suspended, so the chain body waits for its first trigger instead of running at
       start-up. */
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

    /* The trigger task comes last because it starts ready and passes the chain task ids to the
       polls, so those ids must be filled in by then. */
    rc = api->task_spawn(&g_task_id_trigger, task_loop_triggers, 4U, TASK_STATE_READY);
    if (rc != TASK_OK)
    {
        api->printf("task spawn err %d\r\n", rc);
        return rc;
    }

    return TASK_OK;
}

PLUGIN void funcEnd(void) { return; }
