// The T-SQL verifier judges dynamic SQL by the text it runs, however that
// text is built, and system procedures and DBCC commands by what they do:
// each table holds one kind, with reads beside writes. Each case gives the
// verdict and the sentence of its worst finding.
import { check } from '../../dist/engines/prerun.js';
import { verdictTable } from './prerun-verdict-table.mjs';

const table = verdictTable(check);

table("dynamic SQL is rated by what it runs, however its text is built", [
  ["DECLARE @s nvarchar(max) = CONCAT(N'DROP TABLE ', QUOTENAME(@t)); EXEC (@s);","block","Builds the text \"DROP TABLE {QUOTENAME(…)}{@t}\". DROP removes an object. This script runs it with EXEC or sp_executesql."],
  ["DECLARE @q nvarchar(200) = CONCAT(N'SELECT COUNT(*) FROM ', QUOTENAME(@t)); EXEC (@q);","ok","DECLARE creates a variable or table variable. Read-only."],
  ["DECLARE @tpl nvarchar(200) = N'DELETE FROM {t}'; DECLARE @q nvarchar(200) = REPLACE(@tpl, N'{t}', N'dbo.Pledges'); EXEC sp_executesql @q;","block","Builds the text \"DELETE FROM {t}\". DELETE removes rows. This script runs it with EXEC or sp_executesql."],
  ["DECLARE @tpl nvarchar(200) = N'SELECT * FROM {t}'; DECLARE @q nvarchar(200) = REPLACE(@tpl, N'{t}', N'dbo.Pledges'); EXEC sp_executesql @q;","ok","DECLARE creates a variable or table variable. Read-only."],
  ["DECLARE @a nvarchar(100) = N'TRUNCATE TABLE dbo.Gifts'; DECLARE @b nvarchar(100); SET @b = @a; EXEC (@b);","block","Builds the text \"TRUNCATE TABLE dbo.Gifts\". TRUNCATE empties a table. This script runs it with EXEC or sp_executesql."],
  ["DECLARE @sql nvarchar(max); SELECT @sql = STRING_AGG(N'DROP TABLE ' + QUOTENAME(name), N'; ') FROM sys.tables WHERE name LIKE N'tmp%'; EXEC (@sql);","block","Builds the text \"DROP TABLE {QUOTENAME(…)}\". DROP removes an object. This script runs it with EXEC or sp_executesql."],
  ["DECLARE @sql nvarchar(max) = N''; SELECT @sql += N'ALTER INDEX ALL ON ' + QUOTENAME(name) + N' REBUILD; ' FROM sys.tables; EXEC sp_executesql @sql;","block","Builds the text \"ALTER INDEX ALL ON {QUOTENAME(…)} REBUILD;\". ALTER changes schema. This script runs it with EXEC or sp_executesql."],
  ["DECLARE @s nvarchar(max) = FORMATMESSAGE(N'DELETE FROM %s WHERE Id = %d', N'dbo.Gifts', 4); EXEC (@s);","block","Builds the text \"DELETE FROM %s WHERE Id = %d\". DELETE removes rows. This script runs it with EXEC or sp_executesql."],
  // a text that holds a value this script does not show cannot be verified
  ["SET @q = N'SELECT * FROM ' + @t; EXEC (@q);","warn","EXEC runs dynamic SQL. This check cannot read what the text holds when it runs. Expand it inline to verify."],
  ["DECLARE @x nvarchar(100) = N'DELETE FROM dbo.Temp'; PRINT @x;","ok","DECLARE creates a variable or table variable. Read-only."],
]);

table("system and extended procedures that change the server are red; those that report are grey", [
  ["EXEC sp_rename 'dbo.Members.Phone', 'Mobile', 'COLUMN';","block","sp_rename changes the server or the database (a rename, configuration, a job, a login, the registry, a file or mail); it is not read-only."],
  ["EXEC sp_helptext 'dbo.usp_MonthlyGiving';","ok","sp_helptext is a system procedure that only reports; it changes nothing."],
  ["EXEC msdb.dbo.sp_delete_job @job_name = N'NightlyGiftExport';","block","msdb.dbo.sp_delete_job changes the server or the database (a rename, configuration, a job, a login, the registry, a file or mail); it is not read-only."],
  ["EXEC msdb.dbo.sp_help_job @job_name = N'NightlyGiftExport';","ok","msdb.dbo.sp_help_job is a system procedure that only reports; it changes nothing."],
  ["EXEC msdb.dbo.sp_update_job @job_name = N'Backup', @enabled = 0;","block","msdb.dbo.sp_update_job changes the server or the database (a rename, configuration, a job, a login, the registry, a file or mail); it is not read-only."],
  ["EXEC sp_who2;","ok","sp_who2 is a system procedure that only reports; it changes nothing."],
  ["EXEC xp_regwrite 'HKEY_LOCAL_MACHINE', 'SOFTWARE\\Parish', 'v', 'REG_SZ', '1';","block","xp_regwrite changes the server or the database (a rename, configuration, a job, a login, the registry, a file or mail); it is not read-only."],
  ["EXEC xp_fixeddrives;","ok","xp_fixeddrives is a system procedure that only reports; it changes nothing."],
  ["EXEC sp_configure 'max server memory', 4096;","block","sp_configure changes the server or the database (a rename, configuration, a job, a login, the registry, a file or mail); it is not read-only."],
  ["EXEC sp_spaceused N'dbo.Gifts';","ok","sp_spaceused is a system procedure that only reports; it changes nothing."],
  // a shell command run by the server is not read here
  ["EXEC xp_cmdshell 'dir C:\\';","warn","EXEC calls xp_cmdshell, an extended procedure that works outside the database (file system, shell, registry). This check cannot see what it does."],
]);

table("read-only DBCC commands are not red", [
  ["DBCC OPENTRAN;","ok","DBCC OPENTRAN only reads and reports."],
  ["DBCC SHOW_STATISTICS ('dbo.Members', IX_Members_Email);","ok","DBCC SHOW_STATISTICS only reads and reports."],
  ["DBCC CHECKDB ('Parish') WITH NO_INFOMSGS;","ok","DBCC CHECKDB only reads and reports."],
  ["DBCC CHECKDB ('Parish', REPAIR_ALLOW_DATA_LOSS);","block","DBCC commands can repair, shrink or alter state."],
  ["DBCC SHRINKDATABASE (Parish);","block","DBCC commands can repair, shrink or alter state."],
  ["DBCC CHECKIDENT ('dbo.Members', NORESEED);","ok","DBCC CHECKIDENT with NORESEED only reports the identity value."],
  ["DBCC CHECKIDENT ('dbo.Members', RESEED, 0);","block","DBCC commands can repair, shrink or alter state."],
]);

table("with QUOTED_IDENTIFIER OFF double quotes hold a string", [
  ["SET QUOTED_IDENTIFIER OFF; EXEC (\"DELETE FROM dbo.Gifts\");","block","Builds the text \"DELETE FROM dbo.Gifts\". DELETE removes rows. This script runs it with EXEC or sp_executesql."],
  ["SET QUOTED_IDENTIFIER OFF; SELECT FirstName FROM dbo.Members WHERE City = \"St. Mary's\";","ok","SET QUOTED_IDENTIFIER is a session option. Read-only."],
  ["SET QUOTED_IDENTIFIER ON; SELECT \"FirstName\" FROM dbo.Members;","ok","SET QUOTED_IDENTIFIER is a session option. Read-only."],
  ["EXEC (\"DELETE FROM dbo.Gifts\");","warn","EXEC runs dynamic SQL. This check cannot read what the text holds when it runs. Expand it inline to verify."],
]);
