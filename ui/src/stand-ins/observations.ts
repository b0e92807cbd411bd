// Stand-in for the harness observation registry and its access-observation component. Registering
// does nothing and the component renders nothing until the harness identifiers land.
import { defineComponent } from 'vue';

export function registerObservationSource(_key: () => string | null | undefined, _provider: () => unknown): void {}

export function readObservationSource(_key: string): unknown {
  return undefined;
}

export const ConfigurationAccessObservations = defineComponent({
  name: 'ConfigurationAccessObservations',
  props: {
    route: { type: String, default: '' },
    eligible: { type: Boolean, default: false },
    path: { type: String, default: '' },
    paths: { type: Array as () => string[], default: () => [] },
  },
  render: () => null,
});
