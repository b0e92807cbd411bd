// The device protocol: frames, catalogues, records, codecs, reports, and the engine over one link.

export * from './bytes';
export * from './commands';
export * from './deviceTypes';
export * from './deviceModels';
export * from './deviceProfiles';
export * from './options';
export * from './regions';
export * from './params';
export * from './sensorChannels';
export * from './frame';
export * from './replyErrors';
export * from './codecs';
export * from './reports';
export * from './operations';
export * from './rtuStatusPacket';
export * from './soundLightAlarmProtocol';
export * from './sensorCalibrationProtocol';
export * from './privateProtocolEntry';
export * from './transport';
export * from './clock';
export * from './operationQueue';
export * from './timeouts';
export * from './replyMatchers';
export * from './logMask';
export * from './readPlan';
export * from './ProtocolManager';
