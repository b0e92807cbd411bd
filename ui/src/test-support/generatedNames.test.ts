import { describe, expect, it } from 'vitest';
import { generatedNames, handDeclarations } from './generatedNames';
import { readFrontEndSources, type SourceFile } from './layers';

describe('generated declarations', () => {
  it('are not declared again by hand anywhere in ui/src or ui/protocol', () => {
    const files = readFrontEndSources(process.cwd());
    const names = generatedNames(files);
    // Both modules are read: records, and the command list.
    expect([names.has('SerialProbeCandidate'), names.has('CommandArgs')]).toEqual([true, true]);
    expect(handDeclarations(files)).toEqual([]);
  });

  const generated: SourceFile = {
    path: 'protocol/generated/recordTypes.ts',
    text: 'export interface ModbusResponse {\n  success: boolean;\n}\n\nexport class UartConfig {\n}\n\nexport enum DataSource {\n  Serial = 0,\n}\n',
  };

  it.each<[string, string, string, number]>([
    ['an interface', 'src/pages/modbus.ts', 'import { x } from "y";\nexport interface ModbusResponse {\n  success: boolean;\n}', 2],
    ['a type alias', 'src/link/api.ts', 'type ModbusResponse = { success: boolean };', 1],
    ['a class in a component', 'src/components/Uart.vue', '<script setup lang="ts">\n  class UartConfig {}\n</script>', 2],
    ['an enumeration', 'protocol/source.ts', 'export const enum Other { A }\nexport enum DataSource { Serial }', 2],
  ])('finds %s copied by hand', (_kind, path, text, line) => {
    const [found] = handDeclarations([generated, { path, text }]);
    expect([found?.file, found?.line]).toEqual([path, line]);
  });

  it('allows re-exports, imports and names that only contain a generated one', () => {
    const text =
      "import type { ModbusResponse } from '../generated';\nexport type { ModbusResponse };\n" +
      'export interface ModbusResponseRow {\n  res: ModbusResponse;\n}\nconst UartConfig = 1;';
    expect(handDeclarations([generated, { path: 'src/pages/rows.ts', text }])).toEqual([]);
  });
});
