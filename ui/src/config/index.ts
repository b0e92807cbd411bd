// The configuration field registry and the rules built on it: change collection, the comparison
// form of a configuration, the save checks and the form's section model.

export * from './fieldTypes';
export * from './fieldRegistry';
export * from './scriptFields';
export * from './sensorFields';
export * from './registryWalk';
export * from './collectChanges';
export * from './rtuComparable';
export * from './dtuRoundSnapshot';
export * from './comparableConfig';
export * from './validateChanges';
export * from './formSections';
export * from './formTabs';
export * from './configTransfer';
export * from './liveData';
